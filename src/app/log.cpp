/*
 * Defines the logging categories with their default lowest levels.
 */
#include "log.h"

Q_LOGGING_CATEGORY(lcMonitor, "recorder.monitor", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNotice, "recorder.notice", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "recorder.app", QtWarningMsg)
