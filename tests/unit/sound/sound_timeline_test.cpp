// Cutting sound at the picture's boundaries: a chain of recordings gets every sample once,
// each file's sound as long as its picture, and sound that does not come becomes silence that
// keeps the step.
#include "capwindow/sound/sound_timeline.h"

#include <gtest/gtest.h>

#include <random>

using namespace capwindow;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::int64_t kOrigin = 3'000'000'017; // not on a whole microsecond of any sample

std::vector<std::int16_t> ramp(std::uint64_t from, std::size_t frames, int channels)
{
    std::vector<std::int16_t> v;
    for (std::uint64_t k = from; k < from + frames; ++k)
        for (int c = 0; c < channels; ++c)
            v.push_back(static_cast<std::int16_t>(k * channels + c));
    return v;
}

} // namespace

TEST(SoundTimeline, AChainOfRecordingsGetsEverySampleOnceCutAtTheirBoundaries)
{
    std::mt19937 random(5);
    SoundTimeline timeline({kRate, 2});
    std::uint64_t appended = 0;
    const auto feedUntil = [&](std::int64_t us) {
        // The sound arrives in blocks of changing size, ahead of the picture by up to 50 ms.
        while (kOrigin + static_cast<std::int64_t>(appended * 1'000'000 / kRate) < us + 50'000) {
            const std::size_t n = 100 + random() % 900;
            const auto block = ramp(appended, n, 2);
            timeline.append(kOrigin, block.data(), n);
            appended += n;
        }
    };
    // Five recordings back to back at 15 frames per second, 1 to 3 s each, starting 0.4 s in.
    const std::int64_t period = 66'667;
    std::int64_t boundary = kOrigin + 400'000;
    feedUntil(boundary);
    timeline.skipTo(boundary);
    std::vector<std::int16_t> all;
    for (int recording = 0; recording < 5; ++recording) {
        const int frames = 15 + static_cast<int>(random() % 30);
        std::vector<std::int16_t> file;
        for (int f = 1; f <= frames; ++f) {
            feedUntil(boundary + f * period);
            timeline.takeUntil(boundary + f * period, file);
        }
        const double pictureSeconds = frames * period / 1e6;
        EXPECT_NEAR(file.size() / 2.0 / kRate, pictureSeconds, 1.0 / kRate) << "recording " << recording;
        all.insert(all.end(), file.begin(), file.end());
        boundary += frames * period;
    }
    const std::uint64_t first = timeline.frameAt(kOrigin + 400'000);
    EXPECT_EQ(all, ramp(first, all.size() / 2, 2));
}

// The next recording's first frame is stamped a little after the last one's boundary (its
// stamp jitters by milliseconds): its sound still goes on at the next sample; a recording that
// starts later than a frame period after the last one ended starts at its own time.
TEST(SoundTimeline, ANextRecordingStampedLateContinuesTheChainAndALaterOneSkips)
{
    SoundTimeline timeline({kRate, 1}, 20.0);
    const auto sound = ramp(0, 10 * kRate, 1);
    timeline.append(kOrigin, sound.data(), 10 * kRate);
    const std::int64_t period = 66'667;
    std::vector<std::int16_t> first, second, third;
    timeline.skipTo(kOrigin + 1'000'000, period);
    timeline.takeUntil(kOrigin + 2'000'000, first);
    timeline.skipTo(kOrigin + 2'004'000, period); // 4 ms late
    timeline.takeUntil(kOrigin + 3'004'000, second);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front(), static_cast<std::int16_t>(first.back() + 1)) << "no sample lost between the two";
    timeline.skipTo(kOrigin + 5'000'000, period); // two seconds after: a new start
    timeline.takeUntil(kOrigin + 6'000'000, third);
    ASSERT_FALSE(third.empty());
    EXPECT_EQ(third.front(), static_cast<std::int16_t>(timeline.frameAt(kOrigin + 5'000'000)));
}

// A recording whose first frame comes before the first sound (the source started with it):
// its sound starts at its own time once the sound's clock is known, not never.
TEST(SoundTimeline, ARecordingThatStartsBeforeTheFirstSoundStartsAtItsTime)
{
    SoundTimeline timeline({kRate, 1});
    timeline.skipTo(kOrigin + 500'000);
    const auto sound = ramp(0, kRate, 1);
    timeline.append(kOrigin, sound.data(), kRate);
    std::vector<std::int16_t> out;
    EXPECT_EQ(timeline.takeUntil(kOrigin + 1'000'000, out), kRate / 2u);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), sound[timeline.frameAt(kOrigin + 500'000)]);
}

TEST(SoundTimeline, SoundThatDoesNotComeIsSilenceAndLaterSoundStaysInStep)
{
    SoundTimeline timeline({kRate, 1});
    const auto first = ramp(0, kRate, 1); // one second, then the input goes away
    timeline.append(kOrigin, first.data(), kRate);
    std::vector<std::int16_t> out;
    // The picture goes on to 1.5 s: half a second of silence.
    EXPECT_EQ(timeline.takeUntil(kOrigin + 1'500'000, out, true), kRate * 3 / 2);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + kRate), first);
    EXPECT_EQ(std::count(out.begin() + kRate, out.end(), 0), kRate / 2);
    // The input comes back with the sound of 1.0 to 2.0 s: what silence stood in for is dropped.
    const auto back = ramp(kRate, kRate, 1);
    timeline.append(kOrigin, back.data(), kRate);
    out.clear();
    EXPECT_EQ(timeline.takeUntil(kOrigin + 2'000'000, out), kRate / 2u);
    EXPECT_EQ(out, std::vector<std::int16_t>(back.begin() + kRate / 2, back.end()));
}

TEST(SoundTimeline, UntakenSoundIsKeptForAWhileOnly)
{
    SoundTimeline timeline({kRate, 1}, 1.0);
    const auto block = ramp(0, kRate / 10, 1);
    for (int i = 0; i < 100; ++i) // ten seconds with no recording
        timeline.append(kOrigin, block.data(), block.size());
    std::vector<std::int16_t> out;
    timeline.skipTo(kOrigin + 9'500'000);
    EXPECT_EQ(timeline.takeUntil(kOrigin + 10'000'000, out), kRate / 2u);
    EXPECT_EQ(out.front(), block[kRate / 2 % block.size()]);
}
