#pragma once
// The forms' log category; quiet below warnings unless switched on with
// QT_LOGGING_RULES="recorder.*=true".
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMonitor) // recorder.monitor: monitoring on and off, segment names
Q_DECLARE_LOGGING_CATEGORY(lcNotice)  // recorder.notice: every notice of the status bar (on by default)
Q_DECLARE_LOGGING_CATEGORY(lcApp)     // recorder.app: how the program ends when asked from outside
