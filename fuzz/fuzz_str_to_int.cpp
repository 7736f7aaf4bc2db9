// Feeds arbitrary text to platform::tryStrToInt and compares every answer with a plain
// model of the conversion rules written out below. Any disagreement aborts.
#include "platform/str_to_int.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

bool isDecimal(char16_t c) { return c >= u'0' && c <= u'9'; }

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Digits from `pos` to the end as one hexadecimal number of at most 32 bits (leading zeros
// allowed), returned as that bit pattern.
std::optional<std::int32_t> modelHex(const QString& s, qsizetype pos)
{
    if (pos >= s.size())
        return std::nullopt;
    qsizetype first = pos;
    for (qsizetype i = pos; i < s.size(); ++i)
        if (hexValue(s[i].unicode()) < 0)
            return std::nullopt;
    while (first < s.size() && s[first] == u'0')
        ++first;
    if (s.size() - first > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (qsizetype i = first; i < s.size(); ++i)
        value = value * 16u + static_cast<std::uint32_t>(hexValue(s[i].unicode()));
    return static_cast<std::int32_t>(value);
}

// An optional sign, then decimal digits to the end, within the signed 32-bit range.
std::optional<std::int32_t> modelDecimal(const QString& s, qsizetype pos)
{
    bool negative = false;
    if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
        negative = s[pos] == u'-';
        ++pos;
    }
    if (pos >= s.size())
        return std::nullopt;
    for (qsizetype i = pos; i < s.size(); ++i)
        if (!isDecimal(s[i].unicode()))
            return std::nullopt;
    while (pos + 1 < s.size() && s[pos] == u'0')
        ++pos;
    if (s.size() - pos > 10) // more than ten significant digits never fits
        return std::nullopt;
    std::int64_t value = 0;
    for (qsizetype i = pos; i < s.size(); ++i)
        value = value * 10 + (s[i].unicode() - u'0');
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> model(const QString& s)
{
    qsizetype pos = 0;
    while (pos < s.size() && s[pos] == u' ')
        ++pos;
    const QString rest = s.mid(pos);
    if (rest.startsWith(u"0x") || rest.startsWith(u"0X"))
        return modelHex(s, pos + 2);
    if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X'))
        return modelHex(s, pos + 1);
    return modelDecimal(s, pos);
}

void check(const QString& text)
{
    const std::optional<std::int32_t> expected = model(text);
    const std::optional<std::int32_t> actual = platform::tryStrToInt(text);
    if (expected == actual)
        return;
    std::fprintf(stderr, "tryStrToInt('%s'): got %s%d, expected %s%d\n", text.toUtf8().constData(),
                 actual ? "" : "nothing ", actual.value_or(0), expected ? "" : "nothing ", expected.value_or(0));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* chars = reinterpret_cast<const char*>(data);
    const auto length = static_cast<qsizetype>(size);
    check(QString::fromUtf8(chars, length));
    check(QString::fromLatin1(chars, length));
    return 0;
}
