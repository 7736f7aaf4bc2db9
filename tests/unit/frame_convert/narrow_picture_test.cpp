// Pictures only a few pixels wide: the scaler's block writes must stay inside the rows the
// caller gave (they once ran up to 14 bytes past the end of the output buffer).
#include "capwindow/media/frame_convert.h"
#include "support/fake_v4l2_images.h"

#include <gtest/gtest.h>

using capwindow::Frame;
using capwindow::FrameConverter;
using capwindow::PixelFormat;

namespace {

constexpr std::uint8_t kGuard = 0xEE;
// The guard has to be longer than the overrun it is meant to catch; 64 bytes leave ample room for
// one of 14.
constexpr std::size_t kGuardBytes = 64;

// The rows are tight, so for the packed formats used here the stride is the width times the bytes
// of a pixel: 5 YUYV pixels would be 10, 5 BGR24 pixels are 15.
Frame solid(PixelFormat format, std::uint32_t fourcc, int width, int height, int bytesPerPixel)
{
    Frame frame;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    frame.data = fakev4l2::solidImage(fourcc, width, height, 200, 100, 50);
    frame.size = frame.data.size();
    frame.stride = width * bytesPerPixel;
    return frame;
}

// Expects kGuardBytes readable bytes from the given address, and a single changed one is enough to
// fail.
bool guardIntact(const std::uint8_t* guard)
{
    for (std::size_t i = 0; i < kGuardBytes; ++i)
        if (guard[i] != kGuard)
            return false;
    return true;
}

TEST(NarrowPicture, ConversionsWriteOnlyTheirOwnRows)
{
    const struct {
        PixelFormat format;
        std::uint32_t fourcc;
        int bytesPerPixel;
    } formats[] = {{PixelFormat::BGR24, V4L2_PIX_FMT_BGR24, 3},
                   {PixelFormat::RGB24, V4L2_PIX_FMT_RGB24, 3},
                   {PixelFormat::YUYV, V4L2_PIX_FMT_YUYV, 2}};
    FrameConverter converter;
    for (const auto& f : formats) {
        const int step = f.format == PixelFormat::YUYV ? 2 : 1; // YUYV pixels come in pairs
        // Every width up to 40 is tried, only the even ones for YUYV, so that rows of many lengths
        // end at different points within a block write.
        for (int width = step; width <= 40; width += step) {
            const int height = 3;
            const Frame frame = solid(f.format, f.fourcc, width, height, f.bytesPerPixel);
            // The rows are packed without a gap and the guard follows the last one directly: for
            // width 5 the picture is 45 bytes and the guard begins at byte 45.
            const std::size_t bgrBytes = static_cast<std::size_t>(width) * 3 * height;
            std::vector<std::uint8_t> bgr(bgrBytes + kGuardBytes, kGuard);
            ASSERT_TRUE(converter.toBgr24(frame, bgr.data(), width * 3)) << pixelFormatName(f.format) << " " << width;
            EXPECT_TRUE(guardIntact(bgr.data() + bgrBytes)) << "BGR24 from " << pixelFormatName(f.format) << ", width "
                                                            << width;

            // Three rows of luma need two rows of chroma, which is the last factor, and the chroma
            // width is rounded up as well. Width 5 gives 15 + 2 * 3 * 2 = 27 bytes.
            const std::size_t i420Bytes =
                static_cast<std::size_t>(width) * height + 2 * static_cast<std::size_t>((width + 1) / 2) * 2;
            std::vector<std::uint8_t> i420(i420Bytes + kGuardBytes, kGuard); // shrinks in place, guard stays behind
            ASSERT_TRUE(converter.toI420(frame, i420)) << pixelFormatName(f.format) << " " << width;
            ASSERT_EQ(i420.size(), i420Bytes);
            EXPECT_TRUE(guardIntact(i420.data() + i420Bytes)) << "I420 from " << pixelFormatName(f.format)
                                                              << ", width " << width;
        }
    }
}

} // namespace
