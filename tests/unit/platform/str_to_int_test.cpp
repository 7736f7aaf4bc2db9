/*
 * Runs a table of texts through the integer conversion that refuses by returning nothing, then
 * checks the variant that throws an error quoting the text. Division is tested alongside because
 * it too reports bad input by throwing.
 */
#include "platform/errors.h"
#include "platform/str_to_int.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// An empty optional means refusal, which keeps a refused text distinct from a valid "0".
struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
};

class StrToIntTest : public ::testing::TestWithParam<Case> {};

TEST_P(StrToIntTest, ConvertsOrRefuses)
{
    const Case& c = GetParam();
    EXPECT_EQ(platform::tryStrToInt(QString::fromUtf8(c.text)), c.expected) << "text: '" << c.text << "'";
}

// Hexadecimal fills all 32 bits, so $FFFFFFFF is -1, while decimal stops at 2147483647. The value
// counts, not the digits: $000000001 fits, $100000000 does not. Leading spaces are skipped;
// trailing ones and tabs are refused.
INSTANTIATE_TEST_SUITE_P(
    Conventions, StrToIntTest,
    ::testing::Values(
        Case{"0", 0}, Case{"300", 300}, Case{"007", 7}, Case{"+5", 5}, Case{"-1", -1},
        Case{"   42", 42}, Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN},
        Case{"2147483648", std::nullopt}, Case{"-2147483649", std::nullopt},
        Case{"99999999999999999999", std::nullopt},
        Case{"$FFFFFFFF", -1}, Case{"$10", 16}, Case{"x1f", 31}, Case{"X1F", 31}, Case{"0x7fffffff", INT32_MAX},
        Case{"0X80000000", INT32_MIN}, Case{"  $ff", 255}, Case{"$100000000", std::nullopt},
        Case{"$000000001", 1},
        Case{"", std::nullopt}, Case{"   ", std::nullopt}, Case{"42 ", std::nullopt}, Case{"4 2", std::nullopt},
        Case{"+", std::nullopt}, Case{"-", std::nullopt}, Case{"$", std::nullopt}, Case{"0x", std::nullopt},
        Case{"abc", std::nullopt}, Case{"1,000", std::nullopt}, Case{"$fg", std::nullopt},
        Case{"-$10", std::nullopt}, Case{"\t5", std::nullopt}, Case{"1e3", std::nullopt},
        Case{"\xef\xbc\x91", std::nullopt} /* a full-width digit */));

TEST(StrToInt, ErrorNamesTheText)
{
    try {
        platform::strToInt(QStringLiteral("12a"));
        FAIL() << "no error raised";
    } catch (const platform::ConvertError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("'12a' is not a valid integer value"));
    }
}

TEST(Divide, ByZeroRaises)
{
    // The quotient 66666.67 is cut, not rounded.
    EXPECT_EQ(platform::divide(1000000, 15), 66666u);
    EXPECT_THROW(platform::divide(1000000, 0), platform::DivByZeroError);
}

} // namespace
