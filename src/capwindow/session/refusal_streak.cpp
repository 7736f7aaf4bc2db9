/*
 * Chooses a refusal's log level by comparing its key with the last one alone, so two alternating
 * refusals both keep warning.
 */
#include "capwindow/session/refusal_streak.h"

#include "capwindow/media/log.h"

namespace capwindow {

void RefusalStreak::log(const std::string& streak, const QString& line)
{
    if (streak == last_)
        qCInfo(lcCapture).noquote() << line;
    else
        qCWarning(lcCapture).noquote() << line;
    last_ = streak;
}

} // namespace capwindow
