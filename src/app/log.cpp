#include "log.h"

Q_LOGGING_CATEGORY(lcMonitor, "recorder.monitor", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNotice, "recorder.notice", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "recorder.app", QtWarningMsg)
