// A sound card whose clock runs 200 ppm fast or slow against the steady clock, over a
// simulated hour: the sound brought to the steady clock stays within a frame period of it,
// where counting the card's samples as time would be 0.72 s off by the end.
#include "capwindow/sound/sound_aligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace capwindow;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kFramePeriodSeconds = 1.0 / 30; // the shortest frame period a camera offers here

struct DriftCase {
    const char* name;
    double ppm;
};

} // namespace

class SoundAlignerDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(SoundAlignerDrift, StaysWithinAFramePeriodOverAnHour)
{
    const double trueRate = kRate * (1 + GetParam().ppm * 1e-6);
    SoundAligner aligner({kRate, 1});
    ASSERT_TRUE(aligner.valid());
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitterUs(-3000, 3000); // the latency estimate's noise
    constexpr std::size_t kBlock = kRate / 100;
    const std::vector<std::int16_t> block(kBlock, 1000);
    std::vector<std::int16_t> out;
    const double startUs = 5e9;
    double worstSeconds = 0;
    std::uint64_t in = 0;
    for (int second = 0; second < 3600; ++second)
        for (int b = 0; b < 100; ++b) {
            // The block's first sample was truly captured at this moment of the steady clock.
            const double capturedUs = startUs + static_cast<double>(in) * 1e6 / trueRate;
            SoundBlock s{block.data(), kBlock, in, static_cast<std::int64_t>(capturedUs + jitterUs(random))};
            ASSERT_TRUE(aligner.push(s, out));
            out.clear();
            in += kBlock;
            // The sound written so far ends at originUs + framesOut / rate on the steady clock;
            // the sound taken in was truly captured until now.
            const double endTrueSeconds = (startUs + static_cast<double>(in) * 1e6 / trueRate) / 1e6;
            const double endWrittenSeconds = (static_cast<double>(aligner.originUs()) +
                                              static_cast<double>(aligner.framesOut()) * 1e6 / kRate) / 1e6;
            worstSeconds = std::max(worstSeconds, std::abs(endWrittenSeconds - endTrueSeconds));
        }
    RecordProperty("worst_offset_ms", std::to_string(worstSeconds * 1000));
    std::printf("[ measured ] %s: worst offset over the hour %.2f ms\n", GetParam().name, worstSeconds * 1000);
    EXPECT_LT(worstSeconds, kFramePeriodSeconds);
    const double uncorrected = std::abs(static_cast<double>(in) / kRate - static_cast<double>(in) / trueRate);
    if (GetParam().ppm != 0) {
        EXPECT_GT(uncorrected, 0.7) << "the simulated card does drift";
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, SoundAlignerDrift,
                         ::testing::Values(DriftCase{"Fast200ppm", 200}, DriftCase{"Slow200ppm", -200},
                                           DriftCase{"Exact", 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// Samples the source lost (a gap in its stamps) come back as silence, so what follows stays
// in step.
TEST(SoundAligner, AGapInTheSourceIsFilled)
{
    SoundAligner aligner({kRate, 2});
    std::vector<std::int16_t> out;
    const std::vector<std::int16_t> block(2 * 480, 500);
    std::uint64_t in = 0;
    std::int64_t t = 1'000'000;
    for (int b = 0; b < 300; ++b) {
        if (b == 150)
            t += 200'000; // the source was away for 0.2 s
        ASSERT_TRUE(aligner.push({block.data(), 480, in, t}, out));
        in += 480;
        t += 10'000;
    }
    const double endWritten = static_cast<double>(aligner.originUs()) + aligner.framesOut() * 1e6 / kRate;
    EXPECT_NEAR(endWritten, static_cast<double>(t), 1e6 * kFramePeriodSeconds);
    EXPECT_EQ(out.size(), aligner.framesOut() * 2);
}
