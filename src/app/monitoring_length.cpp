/*
 * Accepts a length only if it parses as a 32-bit integer above zero, and words the refusal.
 */
#include "monitoring_length.h"

#include "platform/str_to_int.h"

namespace app {

std::optional<int> monitoringLengthSeconds(const QString& text)
{
    const std::optional<std::int32_t> seconds = platform::tryStrToInt(text);
    if (!seconds || *seconds <= 0)
        return std::nullopt;
    return *seconds;
}

QString monitoringLengthProblem(const QString& text)
{
    return QStringLiteral("長度「%1」不是正整數秒數。").arg(text);
}

} // namespace app
