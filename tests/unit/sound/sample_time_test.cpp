// The one conversion between time and sample numbers: exact at sample boundaries, rounded the
// same way throughout, and without overflow for a week of sound.
#include "capwindow/sound/sample_time.h"

#include <gtest/gtest.h>

using namespace capwindow;

TEST(SampleTime, TimesAndSampleNumbersLeadBackToEachOther)
{
    struct Case {
        std::int64_t us;
        std::uint32_t rate;
        std::uint64_t sample;
    } cases[] = {
        {-5, 48000, 0},          {0, 48000, 0},     {1, 48000, 1},          {20'833, 48000, 1000},
        {20'834, 48000, 1001},   {1'000'000, 44100, 44100}, {22, 44100, 1}, {23, 44100, 2},
        {7 * 86'400'000'000LL, 48000, 7ULL * 86'400 * 48000}, // a week
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstSampleAtOrAfter(c.us, c.rate), c.sample) << c.us << " us at " << c.rate;
    // A sample's start is the first whole microsecond from it on: the sample at that time is
    // itself when it begins on a whole microsecond, else the next; the microsecond before is not
    // after it.
    for (const std::uint32_t rate : {8000u, 44100u, 48000u, 96000u})
        for (const std::uint64_t n : {1ULL, 441ULL, 12'345'677ULL, 29'030'400'000ULL}) {
            const std::int64_t start = sampleStartUs(n, rate);
            const bool whole = n * 1'000'000 % rate == 0;
            EXPECT_EQ(firstSampleAtOrAfter(start, rate), whole ? n : n + 1) << n << " at " << rate;
            EXPECT_LE(firstSampleAtOrAfter(start - 1, rate), n) << n << " at " << rate;
        }
}
