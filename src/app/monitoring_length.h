#pragma once
// The length of monitoring's files, as the window's 長度 box and the command line's --length
// give it: one rule and one wording for both.
#include <QString>

#include <optional>

namespace app {

// Seconds above zero, read as the form reads every number (str_to_int.h: leading blanks, an
// optional sign, decimal digits, or hexadecimal after "$" or "0x"); nothing for any other text.
std::optional<int> monitoringLengthSeconds(const QString& text);

// Why `text` is no length: 長度「text」不是正整數秒數。
QString monitoringLengthProblem(const QString& text);

} // namespace app
