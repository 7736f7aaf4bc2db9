// A recording past 4 GB (uncompressed 1080p, as fast as the disk takes it) reads whole.
#include "support/media_probe.h"
#include "support/recorder_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace capwindow;
using namespace mediaprobe;
using namespace recordertest;

namespace {

// Redraws only the number cells of a BGR24 pattern frame.
void drawNumber(Frame& frame, std::uint32_t number)
{
    const int cell = cellSize(frame.width);
    for (int y = 0; y < cell; ++y)
        for (int i = 0; i < kCells; ++i) {
            // The highest bit goes in the leftmost cell, white for 1 and black for 0: number 5
            // gives a row of black cells ending in white, black, white.
            const std::uint8_t v = ((number >> (kCells - 1 - i)) & 1) ? 255 : 0;
            std::memset(frame.data.data() + static_cast<std::size_t>(y) * frame.stride + i * cell * 3, v,
                        static_cast<std::size_t>(cell) * 3);
        }
}

} // namespace

TEST(RecorderLargeFile, OverFourGigabytesReadsWholeWithCorrectTotals)
{
    constexpr int kW = 1920, kH = 1080;
    constexpr std::uint32_t kFrames = 700; // 700 x 6220800 bytes = 4.35 GB
    TempDir dir;
    // The cast comes first so that the whole product is computed in 64 bits; 700 frames of 6220800
    // bytes do not fit in 32. With the 512 MB margin the test asks for 4664 MB.
    const auto needed = static_cast<std::uint64_t>(kFrames) * kW * kH * 3 + (512ull << 20);
    const auto free = std::filesystem::space(dir.path).available;
    if (free < needed)
        GTEST_SKIP() << "needs " << (needed >> 20) << " MB free in " << dir.path << ", has " << (free >> 20) << " MB";

    const auto path = dir.file("big.avi");
    auto config = configFor(path, PixelFormat::BGR24, kW, kH, Codec::Uncompressed);
    config.queueFrames = 6;
    Finished finished;
    Error error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    ASSERT_TRUE(recorder) << error.text;
    RecordingFeed feed;
    attachFeed(feed, *recorder, config);

    // A few frame buffers, each reused once the recorder has let go of it.
    std::vector<MutableFramePtr> pool;
    for (int i = 0; i < 8; ++i)
        pool.push_back(mediaprobe::makePatternFrame(PixelFormat::BGR24, kW, kH, 0, 0));
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        MutableFramePtr& frame = pool[n % pool.size()];
        // A count of one means that only the pool still holds the buffer. Drawing sooner would
        // change the number in a frame the recorder has yet to write.
        ASSERT_TRUE(waitFor([&] { return frame.use_count() == 1; }));
        drawNumber(*frame, n);
        // Stamps advance by exactly one period whatever the real speed, so each frame has its own
        // slot and the file plays for 28 s however long the writing takes.
        frame->timestampUs = 1000000 + static_cast<std::int64_t>(n) * kPeriod;
        frame->sequence = n;
        pushPaced(feed, *recorder, frame, n, config.queueFrames);
    }
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const auto result = finished.get();
    EXPECT_EQ(result.error.text, "");
    EXPECT_EQ(result.stats.framesWritten, kFrames);
    EXPECT_EQ(result.stats.framesDropped, 0u);
    // 4294967296 bytes: a smaller file would leave the checks below proving nothing about large
    // ones.
    ASSERT_GT(std::filesystem::file_size(path), 4ull << 30);

    const auto info = probe(path, true); // reads every packet
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_EQ(info.pts.size(), kFrames);
    // The size is compared first, so back() is not reached on an empty list. Slots count from 0,
    // which makes the last one 699.
    EXPECT_TRUE(info.pts.size() == kFrames && info.pts.back() == kFrames - 1);
    EXPECT_NEAR(info.duration, kFrames * 0.04, 0.001);
    const auto mi = run("mediainfo --Inform='Video;%FrameCount%' " + quote(path)).out;
    EXPECT_EQ(std::atoi(mi.c_str()), static_cast<int>(kFrames));

    // The last frame, far into the last RIFF part, is the right one.
    const auto last = decodeRgb(path, kW, kH, "-ss " + std::to_string((kFrames - 1) * 0.04));
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(readNumber(last.front(), kW), kFrames - 1);
}
