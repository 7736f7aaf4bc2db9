// The test tone through the whole path a recording will take it: source, clock aligner,
// timeline, taken slot by slot at 15 frames per second. Every sample comes out continuous and
// exact, and the beeps start on whole seconds of the steady clock, where the picture flashes.
#include "capwindow/media/frame.h"
#include "capwindow/sound/sound_feed.h"
#include "support/tone_check.h"

#include <gtest/gtest.h>

#include <thread>

using namespace capwindow;

TEST(SoundFeed, TheTestToneComesOutExactAndOnTheClock)
{
    constexpr std::uint32_t kRate = 48000;
    constexpr std::int64_t kPeriod = 66'667;
    SoundFeed feed({kRate, 2});
    TestToneSource tone({kRate, 2});
    std::string error;
    ASSERT_TRUE(tone.start(feed.sink(), &error)) << error;
    // A recording starts a little later, as a picture's first frame would.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::int64_t start = steadyNowUs();
    const auto reader = feed.open(start);
    std::vector<std::int16_t> out;
    constexpr int kSlots = 40;
    for (int slot = 1; slot <= kSlots; ++slot) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::microseconds(start + slot * kPeriod + 30'000)));
        feed.take(reader, start + slot * kPeriod, out, false);
    }
    tone.stop();
    // Sample m of the recording is sample frame first + m of the steady clock.
    const std::uint64_t n0 = capwindow::firstSampleAtOrAfter(start, kRate);
    const std::size_t expected = static_cast<std::size_t>(capwindow::firstSampleAtOrAfter(start + kSlots * kPeriod, kRate) - n0);
    ASSERT_NEAR(static_cast<double>(out.size() / 2), static_cast<double>(expected), 1);
    const auto first = tonecheck::toneStart(out, 2, n0, kRate);
    ASSERT_TRUE(first) << "the tone from the recording's start on, every sample once";
    int beeps = 0;
    for (std::size_t m = 0; m < out.size() / 2; ++m)
        beeps += (*first + m) % kRate == 0;
    EXPECT_GE(beeps, 2);
}
