// The test pattern's tone: its samples as a function of their index, the beep at every whole
// second, and the source that hands them over stamped on the steady clock.
#include "capwindow/sound/sync_mark.h"
#include "capwindow/sound/test_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace capwindow;

// The index arithmetic is checked at three rates, at the start, one second in and a year in, where
// n at 48000 is 1,513,728,000,000 and no longer fits 32 bits.
TEST(TestTone, BeepsForATenthOfEverySecondAndRepeatsEachSecond)
{
    for (const std::uint32_t rate : {8000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::uint64_t beepSamples = rate * kBeepUs / 1'000'000;
        for (const std::uint64_t second : {0ull, 1ull, 86'400ull * 365}) {
            const std::uint64_t n = second * rate;
            // For second 0, n - 1 wraps to 2^64 - 1, which at 48000 lies 15615 samples into a
            // second, so silence is still expected.
            EXPECT_FALSE(testToneBeeps(n - 1, rate));
            EXPECT_TRUE(testToneBeeps(n, rate));
            EXPECT_TRUE(testToneBeeps(n + beepSamples - 1, rate));
            EXPECT_FALSE(testToneBeeps(n + beepSamples, rate));
        }
        int loudOutside = 0, loudInside = 0;
        for (std::uint64_t n = 0; n < rate; ++n) {
            ASSERT_EQ(testToneSample(n, rate), testToneSample(n + 7ull * rate, rate));
            const int magnitude = std::abs(testToneSample(n, rate));
            (testToneBeeps(n, rate) ? loudInside : loudOutside) += magnitude > 4000;
        }
        EXPECT_EQ(loudOutside, 0) << "the tone is quiet";
        // A wave keeps crossing zero, so only over half of the beep's samples must pass 4000.
        EXPECT_GT(loudInside, static_cast<int>(beepSamples / 2)) << "the beep is loud";
    }
}

TEST(TestTone, SourceHandsOverEverySampleStampedOnTheSteadyClock)
{
    constexpr std::uint32_t kRate = 48000;
    TestToneSource source({kRate, 2});
    std::mutex mutex;
    std::vector<SoundBlock> blocks;
    std::vector<std::int16_t> samples;
    std::string error;
    ASSERT_TRUE(source.start({[&](const SoundBlock& b) {
                                  // The mutex guards both vectors, which the source's callback
                                  // fills while the test sleeps.
                                  std::lock_guard lock(mutex);
                                  blocks.push_back(b);
                                  // The pushed block keeps only a pointer, so the samples are
                                  // copied here, two per frame.
                                  samples.insert(samples.end(), b.samples, b.samples + b.frames * 2);
                              },
                              {}},
                             &error))
        << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    source.stop();
    std::lock_guard lock(mutex);
    ASSERT_GT(blocks.size(), 20u);
    // Sample frame n of the steady clock is stamped n / rate; blocks follow without a gap.
    const auto frameAt = [](std::int64_t us) {
        // Whole seconds and the remainder are scaled apart to keep the products small: 2,500,000
        // us gives 96000 + 24000 = 120000.
        return static_cast<std::uint64_t>(us) / 1'000'000 * kRate + static_cast<std::uint64_t>(us) % 1'000'000 * kRate / 1'000'000;
    };
    const std::uint64_t first = frameAt(blocks[0].timestampUs);
    std::uint64_t next = 0;
    for (const SoundBlock& b : blocks) {
        ASSERT_EQ(b.firstFrame, next);
        EXPECT_EQ(frameAt(b.timestampUs), first + b.firstFrame);
        next += b.frames;
    }
    ASSERT_EQ(samples.size(), next * 2);
    int beepStarts = 0;
    for (std::uint64_t i = 0; i < next; ++i) {
        // The tone is indexed by the clock's frame, not the source's own count, so beeps fall on
        // the clock's whole seconds.
        ASSERT_EQ(samples[2 * i], testToneSample(first + i, kRate)) << i;
        ASSERT_EQ(samples[2 * i + 1], samples[2 * i]);
        beepStarts += (first + i) % kRate == 0;
    }
    // 1.3 seconds of sound spans at least one whole second, wherever it began.
    EXPECT_GE(beepStarts, 1);
}
