// Every camera format to BGR24 and to I420, with known colours, and the frames that
// must be refused.
#include "capwindow/media/frame_convert.h"
#include "support/fake_v4l2_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using capwindow::Frame;
using capwindow::FrameConverter;
using capwindow::PixelFormat;

namespace {

// Ties a library format to the V4L2 code that the fake image maker takes for it. The tolerance is
// the largest difference allowed in one 8-bit channel; 0 for BGR24 means that its bytes must come
// through unchanged.
struct FormatCase {
    PixelFormat format;
    std::uint32_t fourcc;
    int tolerance; // JPEG is lossy, swscale's YUV paths round a little
};

// The order matters: the padded-row check further down takes kFormats[2] and relies on it being
// YUYV, with two bytes per pixel.
const FormatCase kFormats[] = {
    {PixelFormat::BGR24, V4L2_PIX_FMT_BGR24, 0}, {PixelFormat::RGB24, V4L2_PIX_FMT_RGB24, 1},
    {PixelFormat::YUYV, V4L2_PIX_FMT_YUYV, 4},   {PixelFormat::NV12, V4L2_PIX_FMT_NV12, 4},
    {PixelFormat::YU12, V4L2_PIX_FMT_YUV420, 4}, {PixelFormat::MJPEG, V4L2_PIX_FMT_MJPEG, 6},
};

struct Rgb {
    int r, g, b;
};

// 75% red, green, blue, and the extremes of the range (black and white).
const Rgb kColours[] = {{191, 0, 0}, {0, 191, 0}, {0, 0, 191}, {0, 0, 0}, {255, 255, 255}};

// Builds a one-colour frame with tight rows, whose size matches its data. The refusal test copies
// such a frame and breaks one field at a time, so everything set here must be consistent.
Frame solidFrame(const FormatCase& c, int width, int height, Rgb rgb)
{
    Frame frame;
    frame.format = c.format;
    frame.width = width;
    frame.height = height;
    frame.data = fakev4l2::solidImage(c.fourcc, width, height, static_cast<std::uint8_t>(rgb.r),
                                      static_cast<std::uint8_t>(rgb.g), static_cast<std::uint8_t>(rgb.b));
    frame.size = frame.data.size();
    // A compressed picture has no rows, hence stride 0. For a packed format, the bytes of a
    // picture one row high are the row length: 64 YUYV pixels give 128.
    frame.stride = c.format == PixelFormat::MJPEG ? 0 : static_cast<int>(capwindow::frameBytes(c.format, width, 1));
    // The 4:2:0 formats keep luma in a plane of its own with one byte per pixel, so the stride is
    // the width; the one-row byte count used above would add chroma to it.
    if (c.format == PixelFormat::NV12 || c.format == PixelFormat::YU12)
        frame.stride = width;
    return frame;
}

// BT.601 limited range, as encoders expect it.
struct Yuv {
    int y, u, v;
};
// Turns full-range RGB into Y from 16 to 235 and U and V centred on 128. White gives 235, 128,
// 128; the green {0, 191, 0} gives 112, 72, 58 after rounding.
Yuv limitedYuv(Rgb c)
{
    return {static_cast<int>(std::lround(16 + 219 * (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255)),
            static_cast<int>(std::lround(128 + 224 * (-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b) / 255)),
            static_cast<int>(std::lround(128 + 224 * (0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b) / 255))};
}

std::string describe(const FormatCase& c, Rgb rgb)
{
    return std::string(capwindow::pixelFormatName(c.format)) + " rgb(" + std::to_string(rgb.r) + "," +
           std::to_string(rgb.g) + "," + std::to_string(rgb.b) + ")";
}

TEST(FrameConvert, EveryFormatToBgr24KeepsTheColour)
{
    // One converter serves all formats and colours, so the loop also shows that nothing kept from
    // one frame spoils the next one of another format.
    FrameConverter converter;
    for (const FormatCase& c : kFormats) {
        for (const Rgb rgb : kColours) {
            SCOPED_TRACE(describe(c, rgb));
            const Frame frame = solidFrame(c, 64, 48, rgb);
            const int dstStride = 64 * 3 + 16; // a padded destination
            // The rows are 208 bytes apart, of which 192 hold pixels. The fill value makes a write
            // into the remaining 16 visible.
            std::vector<std::uint8_t> bgr(static_cast<std::size_t>(dstStride) * 48, 0xAB);
            ASSERT_TRUE(converter.toBgr24(frame, bgr.data(), dstStride));
            // The first, the middle and the last pixel: a wrong stride on either side shifts later
            // rows more than the first, so the corners alone at the top would not be enough.
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{32, 24}, std::pair{63, 47}}) {
                const std::uint8_t* px = &bgr[static_cast<std::size_t>(y) * dstStride + x * 3];
                EXPECT_NEAR(px[0], rgb.b, c.tolerance) << x << "," << y;
                EXPECT_NEAR(px[1], rgb.g, c.tolerance) << x << "," << y;
                EXPECT_NEAR(px[2], rgb.r, c.tolerance) << x << "," << y;
            }
            // Byte 192 directly follows the 64 pixels of row 0, where a row written too long would
            // land first.
            EXPECT_EQ(bgr[64 * 3], 0xAB); // the padding of the destination rows is left alone
        }
    }
}

TEST(FrameConvert, EveryFormatToI420IsLimitedRangeByDefaultAndFullOnRequest)
{
    FrameConverter converter;
    for (const FormatCase& c : kFormats) {
        for (const Rgb rgb : kColours) {
            SCOPED_TRACE(describe(c, rgb));
            const Frame frame = solidFrame(c, 64, 48, rgb);
            std::vector<std::uint8_t> i420;
            ASSERT_TRUE(converter.toI420(frame, i420));
            // A luma plane of 64 x 48 and two chroma planes of 32 x 24 make 3072 + 2 * 768 = 4608
            // bytes. The size has to be right before the fixed offsets below can be read.
            ASSERT_EQ(i420.size(), 64u * 48 + 2 * 32 * 24);
            const Yuv expected = limitedYuv(rgb);
            // Even BGR24, which is exact above, is rounded on its way to YUV, so at least 2 is
            // allowed.
            const int tolerance = std::max(c.tolerance, 2);
            // The middle of each plane: luma row 24, column 32 is byte 1568. In chroma that is row
            // 12, column 16, so U is at 3072 + 400 = 3472 and V one plane of 768 bytes later, at
            // 4240.
            EXPECT_NEAR(i420[24 * 64 + 32], expected.y, tolerance);
            EXPECT_NEAR(i420[64 * 48 + 12 * 32 + 16], expected.u, tolerance);
            EXPECT_NEAR(i420[64 * 48 + 32 * 24 + 12 * 32 + 16], expected.v, tolerance);

            // The same vector is passed again, so the limited-range result in it must be replaced.
            ASSERT_TRUE(converter.toI420(frame, i420, FrameConverter::YuvRange::Full));
            // In full range the weighted sum is the luma itself: white is 255 and black 0, where
            // the limited range has 235 and 16. A converter that ignored the request would fail on
            // both.
            const double luma = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
            EXPECT_NEAR(i420[24 * 64 + 32], luma, tolerance + 1);
            EXPECT_NEAR(i420[64 * 48 + 12 * 32 + 16], 128 + (-0.168736 * rgb.r - 0.331264 * rgb.g + 0.5 * rgb.b),
                        tolerance + 1);
        }
    }
}

// Odd sizes have chroma rows and planes rounded up; padded rows are skipped.
TEST(FrameConvert, OddSizesAndPaddedRows)
{
    FrameConverter converter;
    const Rgb green{0, 191, 0};
    for (const FormatCase& c : kFormats) {
        if (c.format == PixelFormat::MJPEG || c.format == PixelFormat::YUYV)
            continue; // YUYV pairs pixels: cameras send even widths only
        SCOPED_TRACE(capwindow::pixelFormatName(c.format));
        // Half of 33 x 17 rounds up to chroma planes of 17 x 9.
        const Frame frame = solidFrame(c, 33, 17, green);
        std::vector<std::uint8_t> bgr(33 * 3 * 17);
        ASSERT_TRUE(converter.toBgr24(frame, bgr.data(), 33 * 3));
        // The second-last byte is the green of the last pixel, since each pixel is stored as blue,
        // green, red: byte 1681 of 1683.
        EXPECT_NEAR(bgr[bgr.size() - 2], 191, c.tolerance);
        std::vector<std::uint8_t> i420;
        ASSERT_TRUE(converter.toI420(frame, i420));
        // 561 bytes of luma and 2 * 153 of chroma, 867 in all; rounding the halves down would give
        // 817.
        EXPECT_EQ(i420.size(), 33u * 17 + 2 * 17 * 9);
    }

    // YUYV with 32 bytes of padding after every row.
    Frame padded = solidFrame(kFormats[2], 64, 48, green);
    // A row of 64 YUYV pixels takes 128 bytes, and 32 of padding make 160.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(160) * 48, 0);
    for (int y = 0; y < 48; ++y)
        std::copy_n(&padded.data[static_cast<std::size_t>(y) * 128], 128, &rows[static_cast<std::size_t>(y) * 160]);
    // Data, size and stride change together. With the old stride of 128 the second row would be
    // read from the padding of the first.
    padded.data = rows;
    padded.size = rows.size();
    padded.stride = 160;
    std::vector<std::uint8_t> bgr(64 * 3 * 48);
    ASSERT_TRUE(converter.toBgr24(padded, bgr.data(), 64 * 3));
    // The last pixel of the last row, where an error in the row distance has added up over 47
    // rows.
    EXPECT_NEAR(bgr[(47 * 64 + 63) * 3 + 1], 191, 4);
    EXPECT_NEAR(bgr[(47 * 64 + 63) * 3 + 0], 0, 4);
}

// Each bad frame differs from a good one in a single field, so a refusal can only come from that
// field. Both conversions must refuse it.
TEST(FrameConvert, FramesThatDoNotHoldWhatTheySayAreRefused)
{
    FrameConverter converter;
    const Rgb grey{100, 100, 100};
    std::vector<std::uint8_t> bgr(64 * 3 * 48);
    std::vector<std::uint8_t> i420;
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(capwindow::pixelFormatName(c.format));
        const Frame good = solidFrame(c, 64, 48, grey);
        std::vector<std::pair<const char*, Frame>> bad;
        Frame f = good;
        // Only the claimed size shrinks while the vector stays whole, so the converter has to go
        // by what the frame says it holds.
        f.size -= 1;
        bad.push_back({"one byte short", f});
        f = good;
        f.width = 0;
        bad.push_back({"no width", f});
        f = good;
        f.height = -48;
        bad.push_back({"negative height", f});
        f = good;
        // At 1048576 pixels a BGR24 row alone would take 3145728 bytes, far more than the frame
        // has.
        f.width = 1 << 20;
        bad.push_back({"absurd width", f});
        f = good;
        // A raw frame would need twice its bytes. The MJPEG image has a height of its own, 48,
        // which no longer agrees with the frame.
        f.height = 96;
        bad.push_back({"taller than its bytes", f});
        f = good;
        // The claim now exceeds the vector by 100 bytes, and believing it would allow reads past
        // the end of the buffer.
        f.size = f.data.size() + 100;
        bad.push_back({"size beyond its data", f});
        // MJPEG frames carry stride 0 here, so a shortest row length has no meaning for them.
        if (c.format != PixelFormat::MJPEG) {
            f = good;
            f.stride = 10;
            bad.push_back({"stride shorter than a row", f});
        }
        for (const auto& [what, frame] : bad) {
            EXPECT_FALSE(converter.toBgr24(frame, bgr.data(), 64 * 3)) << what;
            EXPECT_FALSE(converter.toI420(frame, i420)) << what;
        }
        // 64 pixels need 192 bytes and the rows offer 191. The frame itself is good, so the
        // destination is the only reason to refuse.
        EXPECT_FALSE(converter.toBgr24(good, bgr.data(), 64 * 3 - 1)) << "destination rows too short";
        EXPECT_TRUE(converter.toBgr24(good, bgr.data(), 64 * 3)); // and the converter still works
    }
}

TEST(FrameConvert, DamagedJpegIsRefused)
{
    const std::vector<std::uint8_t> jpeg = fakev4l2::solidImage(V4L2_PIX_FMT_MJPEG, 64, 48, 10, 20, 30);
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases;
    // Keeps the start of the image and loses its last third, and with it the end marker.
    cases.push_back({"truncated", {jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3)}});
    cases.push_back({"header only", {jpeg.begin(), jpeg.begin() + 200}});
    cases.push_back({"garbage", std::vector<std::uint8_t>(jpeg.size(), 0x37)});
    // The first two bytes of a JPEG are its start marker; all that follows here is intact.
    cases.push_back({"no start marker", {jpeg.begin() + 2, jpeg.end()}});
    std::vector<std::uint8_t> scrambled = jpeg; // intact markers, damaged header tables
    // The first four bytes, the start marker and the marker of the first segment, stay as they
    // are. The damage begins with that segment's length, and XOR with a non-zero value changes
    // every byte it touches.
    for (std::size_t i = 4; i < 120; ++i)
        scrambled[i] ^= 0x5A;
    cases.push_back({"scrambled header", scrambled});

    FrameConverter converter;
    std::vector<std::uint8_t> bgr(64 * 3 * 48);
    std::vector<std::uint8_t> i420;
    for (const auto& [what, bytes] : cases) {
        Frame frame;
        frame.format = PixelFormat::MJPEG;
        frame.width = 64;
        frame.height = 48;
        frame.data = bytes;
        frame.size = bytes.size();
        EXPECT_FALSE(converter.toBgr24(frame, bgr.data(), 64 * 3)) << what;
        EXPECT_FALSE(converter.toI420(frame, i420)) << what;
        EXPECT_FALSE(capwindow::isPlausibleJpeg(bytes.data(), bytes.size(), 64, 48)) << what;
    }

    // A whole image of another size than the frame says.
    Frame other;
    other.format = PixelFormat::MJPEG;
    other.width = 32;
    other.height = 48;
    other.data = jpeg;
    other.size = jpeg.size();
    // The image is 64 wide and the frame says 32. The destination has room for the real image, so
    // this is about the mismatch and not about space.
    EXPECT_FALSE(converter.toBgr24(other, bgr.data(), 64 * 3));
    EXPECT_FALSE(capwindow::isPlausibleJpeg(jpeg.data(), jpeg.size(), 32, 48));
}

TEST(FrameConvert, PlausibleJpegAllowsPaddingAfterTheEnd)
{
    std::vector<std::uint8_t> jpeg = fakev4l2::solidImage(V4L2_PIX_FMT_MJPEG, 64, 48, 10, 20, 30);
    EXPECT_TRUE(capwindow::isPlausibleJpeg(jpeg.data(), jpeg.size(), 64, 48));
    // The image no longer ends in its end marker but in 5000 zeros, so looking at the last two
    // bytes alone would wrongly refuse it.
    jpeg.resize(jpeg.size() + 5000, 0);
    EXPECT_TRUE(capwindow::isPlausibleJpeg(jpeg.data(), jpeg.size(), 64, 48));
    EXPECT_FALSE(capwindow::isPlausibleJpeg(nullptr, 0, 64, 48));
}

} // namespace
