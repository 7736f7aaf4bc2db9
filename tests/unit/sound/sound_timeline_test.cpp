// Cutting sound at the picture's boundaries: a chain of recordings gets every sample once,
// each file's sound as long as its picture, and sound that does not come becomes silence that
// keeps the step.
#include "capwindow/sound/sample_time.h"
#include "capwindow/sound/sound_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace capwindow;

namespace {

constexpr std::uint32_t kTimelineRate = 44100;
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

// Five timed recordings back to back at 15 frames per second, 1 to 3 s each, starting 0.4 s
// in. The sound arrives late and in blocks of changing size, each recording's first frame is
// stamped up to 4 ms off its boundary, and, as on a busy machine, each file takes its last
// sound only after the next file has taken its first slots'. Every sample is in exactly one
// file, in order, and each file's sound is as long as its picture.
TEST(SoundTimeline, AChainOfRecordingsGetsEverySampleOnceWhicheverFileTakesFirst)
{
    std::mt19937 random(5);
    SoundTimeline timeline({kTimelineRate, 2});
    std::uint64_t appended = 0;
    const auto feedUntil = [&](std::int64_t us) {
        while (kOrigin + static_cast<std::int64_t>(appended * 1'000'000 / kTimelineRate) < us) {
            const std::size_t n = 100 + random() % 900;
            const auto block = ramp(appended, n, 2);
            timeline.append(kOrigin, block.data(), n);
            appended += n;
        }
    };
    constexpr std::int64_t kLateUs = 150'000;
    const std::int64_t period = 66'667;
    std::int64_t boundary = kOrigin + 400'000;
    std::vector<std::vector<std::int16_t>> files;
    std::vector<int> lengths;
    SoundTimeline::Reader previous = 0;
    std::int64_t previousEnd = 0;
    std::int64_t firstStamp = 0;
    for (int recording = 0; recording < 5; ++recording) {
        const int frames = 15 + static_cast<int>(random() % 30);
        const std::int64_t stamp = boundary + static_cast<std::int64_t>(random() % 8001) - 4000;
        if (recording == 0)
            firstStamp = stamp;
        const SoundTimeline::Reader reader = timeline.open(stamp, period);
        timeline.endAt(reader, stamp + frames * period);
        files.emplace_back();
        for (int f = 1; f <= frames; ++f) {
            feedUntil(stamp + f * period - kLateUs);
            timeline.take(reader, stamp + f * period, files.back());
            if (f == 3 && previous) {
                // The last file's end, written now: its sound has all come meanwhile.
                feedUntil(previousEnd);
                timeline.take(previous, previousEnd, files[files.size() - 2], true);
                timeline.close(previous);
            }
        }
        previous = reader;
        previousEnd = stamp + frames * period;
        lengths.push_back(frames);
        boundary += frames * period;
    }
    feedUntil(previousEnd);
    timeline.take(previous, previousEnd, files.back(), true);
    std::vector<std::int16_t> all;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_NEAR(files[i].size() / 2.0 / kTimelineRate, lengths[i] * period / 1e6, 0.005) << "recording " << i;
        all.insert(all.end(), files[i].begin(), files[i].end());
    }
    ASSERT_FALSE(all.empty());
    const std::uint64_t first = timeline.frameAt(firstStamp);
    const auto expected = ramp(first, all.size() / 2, 2);
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], expected[i]) << "sample " << i;
}

// A recording that starts later than a frame period after the last one's end is no part of
// its chain: it starts at its own time.
TEST(SoundTimeline, ARecordingLongAfterTheLastStartsAtItsOwnTime)
{
    SoundTimeline timeline({kTimelineRate, 1}, 20.0);
    const auto sound = ramp(0, 10 * kTimelineRate, 1);
    timeline.append(kOrigin, sound.data(), 10 * kTimelineRate);
    const std::int64_t period = 66'667;
    std::vector<std::int16_t> first, later;
    const auto a = timeline.open(kOrigin + 1'000'000, period);
    timeline.take(a, kOrigin + 2'000'000, first);
    timeline.endAt(a, kOrigin + 2'000'000);
    const auto b = timeline.open(kOrigin + 5'000'000, period); // three seconds after: a new start
    timeline.take(b, kOrigin + 6'000'000, later);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), static_cast<std::int16_t>(timeline.frameAt(kOrigin + 5'000'000)));
}

// A recording whose first frame comes before the first sound (the source started with it):
// its sound starts at its own time once the sound's clock is known, not never.
TEST(SoundTimeline, ARecordingThatStartsBeforeTheFirstSoundStartsAtItsTime)
{
    SoundTimeline timeline({kTimelineRate, 1});
    const auto reader = timeline.open(kOrigin + 500'000);
    const auto sound = ramp(0, kTimelineRate, 1);
    timeline.append(kOrigin, sound.data(), kTimelineRate);
    std::vector<std::int16_t> out;
    EXPECT_EQ(timeline.take(reader, kOrigin + 1'000'000, out), kTimelineRate / 2u);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), sound[timeline.frameAt(kOrigin + 500'000)]);
}

// A recording that starts before the first sound (its input started with it) has silence until
// the sound begins, then the sound from its first sample: in step with the picture, and as long.
TEST(SoundTimeline, ARecordingThatStartsBeforeTheSoundHasSilenceUntilItBegins)
{
    SoundTimeline timeline({kTimelineRate, 1});
    const auto reader = timeline.open(kOrigin - 300'000);
    const auto sound = ramp(1, kTimelineRate, 1); // no zero in it
    timeline.append(kOrigin, sound.data(), kTimelineRate);
    std::vector<std::int16_t> out;
    EXPECT_EQ(timeline.take(reader, kOrigin - 100'000, out), firstSampleAtOrAfter(200'000, kTimelineRate));
    EXPECT_EQ(timeline.take(reader, kOrigin + 500'000, out), firstSampleAtOrAfter(600'000, kTimelineRate));
    const std::size_t lead = firstSampleAtOrAfter(300'000, kTimelineRate);
    ASSERT_EQ(out.size(), lead + firstSampleAtOrAfter(500'000, kTimelineRate));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<std::ptrdiff_t>(lead));
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(lead), out.end(), sound.begin()));
}

// A file that must end while the input is away gets silence for the rest; the sound that comes
// later for that time goes on in the same file's next take and to every other file still
// reading it.
TEST(SoundTimeline, SoundThatDoesNotComeIsSilenceAndLaterSoundStaysInStep)
{
    SoundTimeline timeline({kTimelineRate, 1});
    const auto first = ramp(0, kTimelineRate, 1); // one second, then the input goes away
    timeline.append(kOrigin, first.data(), kTimelineRate);
    const auto a = timeline.open(kOrigin);
    const auto b = timeline.open(kOrigin + 1'000'000);
    std::vector<std::int16_t> out;
    EXPECT_FALSE(timeline.arrived(kOrigin + 1'500'000));
    // The picture goes on to 1.5 s: half a second of silence.
    EXPECT_EQ(timeline.take(a, kOrigin + 1'500'000, out, true), kTimelineRate * 3 / 2);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + kTimelineRate), first);
    EXPECT_EQ(std::count(out.begin() + kTimelineRate, out.end(), 0), kTimelineRate / 2);
    // The sound of 1.0 to 2.0 s comes after all.
    const auto back = ramp(kTimelineRate, kTimelineRate, 1);
    timeline.append(kOrigin, back.data(), kTimelineRate);
    EXPECT_TRUE(timeline.arrived(kOrigin + 2'000'000));
    out.clear();
    EXPECT_EQ(timeline.take(a, kOrigin + 2'000'000, out), kTimelineRate / 2u);
    EXPECT_EQ(out, std::vector<std::int16_t>(back.begin() + kTimelineRate / 2, back.end()));
    out.clear();
    EXPECT_EQ(timeline.take(b, kOrigin + 2'000'000, out), std::size_t{kTimelineRate});
    EXPECT_EQ(out, back);
}

TEST(SoundTimeline, UntakenSoundIsKeptForAWhileOnly)
{
    SoundTimeline timeline({kTimelineRate, 1}, 1.0);
    const auto block = ramp(0, kTimelineRate / 10, 1);
    for (int i = 0; i < 100; ++i) // ten seconds with no recording
        timeline.append(kOrigin, block.data(), block.size());
    std::vector<std::int16_t> out;
    const auto late = timeline.open(kOrigin + 8'500'000);
    EXPECT_EQ(timeline.take(late, kOrigin + 10'000'000, out), std::size_t{kTimelineRate} * 3 / 2);
    EXPECT_EQ(std::count(out.begin(), out.begin() + kTimelineRate / 2, 0), kTimelineRate / 2) << "gone: silence in its place";
    EXPECT_EQ(out[kTimelineRate / 2 + 7], block[(9 * kTimelineRate + 7) % block.size()]);
}
