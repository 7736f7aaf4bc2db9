/*
 * Pins the rule that the last character alone decides whether an error text gets a full stop,
 * whatever quotes come earlier.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

TEST(ErrorReportText, AppendsFullStopOnlyAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(platform::errorReportText("Division by zero"), "Division by zero.");
    EXPECT_EQ(platform::errorReportText("'x' is not a valid integer value"), "'x' is not a valid integer value.");
    EXPECT_EQ(platform::errorReportText("ends with a stop."), "ends with a stop.");
    EXPECT_EQ(platform::errorReportText("quoted '"), "quoted '");   // "'" sorts before "."
    EXPECT_EQ(platform::errorReportText("digit 5"), "digit 5.");     // "5" sorts after "."
    // With no last character to compare, nothing is added.
    EXPECT_EQ(platform::errorReportText(""), "");
}
