/*
 * Turns text into a signed 32-bit integer. tryStrToInt skips leading spaces, picks hexadecimal or
 * decimal by the prefix and hands the rest to one parser; strToInt wraps it and throws where it
 * yields nothing. Both parsers accumulate in 64 bits and check the range after each digit.
 */
#include "platform/str_to_int.h"

#include "platform/errors.h"

namespace platform {
namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> parseHex(const QString& text, qsizetype i)
{
    if (i >= text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
        // Tested per digit, so the 64-bit sum cannot wrap however long the text is; leading zeros
        // do no harm.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Eight digits can set the sign bit: "$FFFFFFFF" gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> parseDecimal(const QString& text, qsizetype i)
{
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        value = value * 10 + (u - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                              : static_cast<std::int64_t>(value));
}

} // namespace

std::optional<std::int32_t> tryStrToInt(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i < text.size() && text[i] == u'$')
        return parseHex(text, i + 1);
    if (i < text.size() && (text[i] == u'x' || text[i] == u'X'))
        return parseHex(text, i + 1);
    // "0x" alone reaches parseHex with no digits left and yields nothing.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X'))
        return parseHex(text, i + 2);
    // A sign before a hexadecimal prefix ends up here and fails: "-$10" stops at the "$".
    return parseDecimal(text, i);
}

std::int32_t strToInt(const QString& text)
{
    if (auto value = tryStrToInt(text))
        return *value;
    throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace platform
