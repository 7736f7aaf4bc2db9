// A chain of timed recordings through the real feed and the real recorder, read back from the
// files: a frame stamped late near a boundary must neither leave its file nor push a later
// frame out of the next one.
#include "support/recorder_test_support.h"
#include "capwindow/engine/recording_feed.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace capwindow;
using namespace recordertest;
using mediaprobe::TempDir;

namespace {

constexpr std::uint32_t kFivePerSecond = 200000;
constexpr int kW = 320, kH = 240;

struct Segment {
    std::string path;
    Finished finished;
    std::unique_ptr<Recorder> recorder;
};

std::vector<std::uint32_t> numbersIn(const std::string& path)
{
    std::vector<std::uint32_t> numbers;
    for (const auto& rgb : mediaprobe::decodeRgb(path, kW, kH))
        numbers.push_back(mediaprobe::readNumber(rgb, kW));
    return numbers;
}

// Runs timed recordings of one second back to back, as monitoring does: each ends when the
// feed reports its boundary, and the next is attached at once. `lateness` gives each frame's
// stamp past its own slot, in periods.
std::vector<std::vector<std::uint32_t>> chain(const TempDir& dir, int segments, std::uint32_t frames,
                                              const std::function<double(std::uint32_t)>& lateness)
{
    RecordingFeed feed;
    std::vector<std::unique_ptr<Segment>> done;
    std::atomic<bool> limitReached{false};
    std::uint32_t n = 0;
    const std::int64_t t0 = 7'000'000;
    for (int s = 0; s < segments; ++s) {
        auto segment = std::make_unique<Segment>();
        segment->path = dir.file("segment" + std::to_string(s) + ".avi");
        auto config = configFor(segment->path, PixelFormat::BGR24, kW, kH, Codec::Uncompressed);
        config.microSecPerFrame = kFivePerSecond;
        config.input.frameIntervalUs = kFivePerSecond;
        config.queueFrames = 64;
        config.timeLimitSeconds = 1;
        Error error;
        segment->recorder = Recorder::start(config, segment->finished.callback(), &error);
        EXPECT_TRUE(segment->recorder) << error.text;
        if (!segment->recorder)
            return {};
        limitReached = false;
        feed.attach(*segment->recorder, FeedPlan{kFivePerSecond, slotsForTimeLimit(1, kFivePerSecond)},
                    [&] { limitReached = true; });
        while (!limitReached && n < frames) {
            const auto late = std::int64_t(lateness(n) * kFivePerSecond);
            feed.push(makeTestFrame(PixelFormat::BGR24, kW, kH, n, t0 + std::int64_t(n) * kFivePerSecond + late));
            ++n;
        }
        segment->recorder->stop(StopReason::TimeLimit);
        segment->recorder->wait();
        feed.startHandOverClock(t0 + std::int64_t(n) * kFivePerSecond);
        done.push_back(std::move(segment));
    }
    std::vector<std::vector<std::uint32_t>> files;
    for (auto& segment : done) {
        segment->recorder.reset();
        EXPECT_EQ(segment->finished.get().stats.framesWritten, 5u) << segment->path;
        files.push_back(numbersIn(segment->path));
    }
    return files;
}

TEST(LateFrameChain, AFrameStampedLateBeforeTheBoundaryStaysInItsFileAndTheNextFrameInTheNext)
{
    TempDir dir;
    // Frame 4, the last of the first second, stamped 0.6 period late.
    const auto files = chain(dir, 2, 11, [](std::uint32_t n) { return n == 4 ? 0.6 : 0.0; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(files[1], (std::vector<std::uint32_t>{5, 6, 7, 8, 9}));
}

TEST(LateFrameChain, LateFramesOnEitherSideOfEveryBoundaryAreInExactlyOneFile)
{
    TempDir dir;
    // Late by up to most of a period around each boundary, and the first frame of all late too.
    const auto lateness = [](std::uint32_t n) {
        switch (n % 5) {
        case 0: return 0.45;
        case 4: return 0.9;
        default: return 0.1 * (n % 3);
        }
    };
    const auto files = chain(dir, 4, 21, lateness);
    ASSERT_EQ(files.size(), 4u);
    for (std::uint32_t s = 0; s < 4; ++s) {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t n = s * 5; n < s * 5 + 5; ++n)
            expected.push_back(n);
        EXPECT_EQ(files[s], expected) << "segment " << s;
    }
}

// A busy machine woke the camera's thread late at a boundary: the frame of the next file's
// first slot never came, and the one after it is stamped half a period late too. The next file
// goes on on the chain's grid: its first slot stays empty (the time it covers is not lost), and
// every frame is in exactly one file, at its own time.
TEST(LateFrameChain, AFirstFrameLateByMoreThanAPeriodLeavesTheNextFilesFirstSlotEmpty)
{
    TempDir dir;
    const auto files = chain(dir, 2, 10, [](std::uint32_t n) { return n < 5 ? 0.0 : n == 5 ? 1.5 : 1.0; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(files[1], (std::vector<std::uint32_t>{5, 6, 7, 8}));
    const mediaprobe::StreamInfo second = mediaprobe::probe(dir.file("segment1.avi"), true);
    EXPECT_EQ(second.errors, "");
    EXPECT_EQ(second.pts, (std::vector<long long>{1, 2, 3, 4})) << "the first frame a period into the file";
}

} // namespace
