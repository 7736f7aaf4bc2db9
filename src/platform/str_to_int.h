#pragma once
// Text-to-integer conversion: leading blanks are skipped; then either an optional sign and
// decimal digits in the signed 32-bit range, or hexadecimal digits that fit in 32 bits
// after "$", "x", "X", "0x" or "0X". Nothing may follow the digits.
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// The value, or nothing when the text is not a valid integer.
std::optional<std::int32_t> tryStrToInt(const QString& text);

// The value; raises ConvertError "'<text>' is not a valid integer value" otherwise.
std::int32_t strToInt(const QString& text);

} // namespace platform
