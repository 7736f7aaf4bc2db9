#include "log.h"

Q_LOGGING_CATEGORY(lcMonitor, "recorder.monitor", QtWarningMsg)
