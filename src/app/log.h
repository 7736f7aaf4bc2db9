#pragma once
// The forms' log categories. recorder.monitor and recorder.notice speak at the default level
// (what a service's log must hold: each segment, each file saved, each file loop recording
// deletes, why monitoring waits); recorder.app says only warnings unless switched on with
// QT_LOGGING_RULES="recorder.*=true".
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMonitor) // recorder.monitor: monitoring on and off, segment names, deletions
Q_DECLARE_LOGGING_CATEGORY(lcNotice)  // recorder.notice: every notice of the status bar (on by default)
Q_DECLARE_LOGGING_CATEGORY(lcApp)     // recorder.app: how the program ends when asked from outside
