// The aligner over a simulated hour of 10 ms blocks whose stamps jitter as a real source's do
// (a few ms either way, and on a busy machine now and then tens of ms late): a card 200 ppm
// fast or slow stays within a frame period of the steady clock, where counting its samples as
// time would be 0.72 s off by the end; a source on the steady clock itself comes out bit for
// bit as it went in, also through a busy spell that makes every stamp late for minutes.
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
    bool busy; // some stamps late by up to 80 ms, as a reader thread kept waiting gives them
    // Four minutes in which every stamp is late: by 30 ms after 20 s of rising load (the
    // earliest stamps of a second rise with it), then back at once. From this second on (-1:
    // none), early in the run or long into it.
    int busySpellFrom = -1;
};

double spellLateUs(int from, double second)
{
    if (from < 0 || second < from || second >= from + 240)
        return 0;
    return 30'000 * std::min(1.0, (second - from) / 20);
}

} // namespace

class SoundAlignerDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(SoundAlignerDrift, StaysWithinAFramePeriodOverAnHour)
{
    const double trueRate = kRate * (1 + GetParam().ppm * 1e-6);
    SoundAligner aligner({kRate, 1});
    ASSERT_TRUE(aligner.valid());
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitterUs(-3000, 3000); // the latency estimate's noise
    std::uniform_real_distribution<double> lateUs(0, 80'000);
    constexpr std::size_t kBlock = kRate / 100;
    std::vector<std::int16_t> block(kBlock);
    std::vector<std::int16_t> out;
    const double startUs = 5e9;
    double worstSeconds = 0;
    std::uint64_t in = 0;
    std::uint64_t mismatches = 0, compared = 0;
    for (int second = 0; second < 3600; ++second)
        for (int b = 0; b < 100; ++b) {
            for (std::size_t i = 0; i < kBlock; ++i)
                block[i] = static_cast<std::int16_t>(in + i);
            // The block's first sample was truly captured at this moment of the steady clock.
            const double capturedUs = startUs + static_cast<double>(in) * 1e6 / trueRate;
            double late = GetParam().busy && random() % 10 == 0 ? lateUs(random) : 0;
            late += spellLateUs(GetParam().busySpellFrom, second + b / 100.0);
            SoundBlock s{block.data(), kBlock, in, static_cast<std::int64_t>(capturedUs + jitterUs(random) + late)};
            ASSERT_TRUE(aligner.push(s, out));
            in += kBlock;
            if (aligner.framesOut() == 0)
                continue; // the start is held back to place it
            for (const std::int16_t v : out)
                mismatches += v != static_cast<std::int16_t>(compared++);
            out.clear();
            // The sound written so far ends at originUs + framesOut / rate on the steady clock;
            // the sound taken in was truly captured until now.
            const double endTrueSeconds = (startUs + static_cast<double>(in) * 1e6 / trueRate) / 1e6;
            const double endWrittenSeconds = (static_cast<double>(aligner.originUs()) +
                                              static_cast<double>(aligner.framesOut()) * 1e6 / kRate) / 1e6;
            worstSeconds = std::max(worstSeconds, std::abs(endWrittenSeconds - endTrueSeconds));
        }
    RecordProperty("worst_offset_ms", std::to_string(worstSeconds * 1000));
    std::printf("[ measured ] %s: worst offset over the hour %.2f ms, %lld frames corrected\n", GetParam().name,
                worstSeconds * 1000, static_cast<long long>(aligner.framesCorrected()));
    EXPECT_LT(worstSeconds, kFramePeriodSeconds);
    if (GetParam().ppm != 0) {
        const double uncorrected = std::abs(static_cast<double>(in) / kRate - static_cast<double>(in) / trueRate);
        EXPECT_GT(uncorrected, 0.7) << "the simulated card does drift";
    } else {
        EXPECT_EQ(aligner.framesCorrected(), 0);
        EXPECT_EQ(mismatches, 0u) << "a source on the clock passes unchanged";
        EXPECT_EQ(compared, aligner.framesOut());
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, SoundAlignerDrift,
                         ::testing::Values(DriftCase{"Fast200ppm", 200, false}, DriftCase{"Slow200ppm", -200, false},
                                           DriftCase{"Exact", 0, false}, DriftCase{"ExactOnABusyMachine", 0, true},
                                           DriftCase{"Fast200ppmOnABusyMachine", 200, true},
                                           DriftCase{"ExactThroughABusySpell", 0, true, 600},
                                           DriftCase{"ExactThroughABusySpellAtTheStart", 0, true, 5},
                                           DriftCase{"Slow200ppmThroughABusySpell", -200, true, 600},
                                           DriftCase{"Fast200ppmThroughABusySpellAtTheStart", 200, true, 5}),
                         [](const auto& param) { return std::string(param.param.name); });

// A source that was away (its numbers run on, its stamps jump): silence stands in for the time
// it was gone, so what follows stays in step. Said by the source (`resumed`), or seen in its
// stamps when it does not say so.
TEST(SoundAligner, AGapInTheSourceIsFilledWithSilence)
{
    for (const bool said : {true, false}) {
        SCOPED_TRACE(said ? "said" : "seen");
        SoundAligner aligner({kRate, 2});
        std::vector<std::int16_t> out;
        const std::vector<std::int16_t> block(2 * 480, 500);
        std::uint64_t in = 0;
        std::int64_t t = 1'000'000;
        std::size_t silentAt = 0;
        for (int b = 0; b < 500; ++b) {
            SoundBlock s{block.data(), 480, in, t};
            if (b == 150) {
                t += 200'000; // the source was away for 0.2 s
                s.timestampUs = t;
                s.resumed = said;
                silentAt = out.size();
            }
            ASSERT_TRUE(aligner.push(s, out));
            in += 480;
            t += 10'000;
        }
        const double endWritten = static_cast<double>(aligner.originUs()) + aligner.framesOut() * 1e6 / kRate;
        EXPECT_NEAR(endWritten, static_cast<double>(t), 1e6 * kFramePeriodSeconds);
        EXPECT_EQ(out.size(), aligner.framesOut() * 2);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2 * 200 * 48) << "0.2 s of silence";
        if (said) {
            EXPECT_EQ(out[silentAt + 2 * 480], 0) << "the silence where the source was away";
        }
    }
}
