// The device's H.264 preview: every access unit decoded once, in order, on its own thread,
// however many windows hand it the same frames; a gap starts it again at the next IDR.
#include "capwindow/preview/h264_preview_stream.h"
#include "support/h264_clip.h"
#include "support/media_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace capwindow;
using testsupport::clipFrame;
using testsupport::numberedClip;
using testsupport::numberShown;

constexpr int kWidth = testsupport::kClipWidth, kHeight = testsupport::kClipHeight, kGop = testsupport::kClipGop;

// Access unit `index` of the clip as the camera's frame `sequence`, 30 a second.
FramePtr unitFrame(std::size_t index, std::uint64_t sequence)
{
    const MutableFramePtr frame = clipFrame(numberedClip().units[index], sequence);
    frame->timestampUs = std::int64_t(sequence) * 33'000;
    return frame;
}

template <typename Condition>
bool waitFor(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(H264PreviewStream, DecodesEachUnitOnceOffThePushingThreadAndRestartsAtTheNextIdrAfterAGap)
{
    ASSERT_FALSE(numberedClip().units.empty());
    // Two windows on one device share its stream; another device has its own.
    const int deviceA = 0, deviceB = 0;
    const auto stream = H264PreviewStream::forDevice(&deviceA);
    EXPECT_EQ(H264PreviewStream::forDevice(&deviceA), stream);
    EXPECT_NE(H264PreviewStream::forDevice(&deviceB), stream);

    const std::size_t firstPart = 2 * kGop - 3; // ends in the middle of the second group
    for (std::size_t i = 0; i < firstPart; ++i) {
        const FramePtr unit = unitFrame(i, i);
        stream->push(unit); // the first window's share
        stream->push(unit); // the second window's: the same frame
        ASSERT_TRUE(waitFor([&] { return stream->decodedUnits() == i + 1; })) << i << " " << stream->decodedUnits();
    }
    EXPECT_NE(stream->decodingThread(), std::this_thread::get_id());
    ASSERT_TRUE(stream->picture());
    EXPECT_EQ(numberShown(*stream->picture()), firstPart - 1) << "every unit in order: the last picture is shown";

    // Frames missed (the preview was off): nothing of the past is shown, and the units up to
    // the next IDR are not decoded.
    const std::uint64_t decodedBefore = stream->decodedUnits();
    const std::uint64_t skipped = 5;
    std::size_t i = firstPart;
    stream->push(unitFrame(i, i + skipped));
    EXPECT_FALSE(stream->picture());
    for (++i; i < 2 * std::size_t(kGop); ++i)
        stream->push(unitFrame(i, i + skipped));
    stream->push(unitFrame(i, i + skipped)); // the IDR
    ASSERT_TRUE(waitFor([&] { return stream->picture() != nullptr; }));
    EXPECT_EQ(numberShown(*stream->picture()), std::uint32_t(2 * kGop));
    EXPECT_EQ(stream->decodedUnits(), decodedBefore + 1);
}

TEST(H264PreviewStream, IgnoresOtherFormats)
{
    H264PreviewStream stream;
    stream.push(mediaprobe::makePatternFrame(PixelFormat::YUYV, kWidth, kHeight, 5, 0));
    EXPECT_EQ(stream.decodingThread(), std::thread::id()) << "no thread for nothing to decode";
    EXPECT_FALSE(stream.picture());
}

} // namespace
