// The picture formats cameras send, from the scripted device through the driver: each
// arrives as the engine format it is unpacked into, with the reference picture's colours
// in the right places; the multi-planar API the same way.
#include "capwindow/drivers/v4l2_driver.h"
#include "capwindow/drivers/v4l2_frame_unpack.h"
#include "capwindow/media/frame_convert.h"
#include "v4l2_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using capwindow::PixelFormat;
using fakev4l2::FakeNode;

namespace {

using v4l2test::kDevicePath;
// Sends a picture of four coloured quadrants through the driver once for each camera format and
// checks the colours that come out. Each row of the table becomes a scripted node, the driver
// unpacks what the node sends into an engine format, and FrameConverter turns that into BGR so
// that one check serves all formats. A second test covers which camera format is requested when
// several lead to the same engine format. The last one calls the unpacker directly with planes
// that do or do not hold the image.
constexpr int kWidth = 64, kHeight = 48;

struct FormatCase {
    const char* name;
    std::uint32_t fourcc;
    bool multiPlanar;
    PixelFormat engine;
    int tolerance; // YUV rounds a little, RGB565 keeps 5 or 6 bits a colour
};

const FormatCase kCases[] = {
    {"UYVY", V4L2_PIX_FMT_UYVY, false, PixelFormat::YUYV, 4},
    {"NV21", V4L2_PIX_FMT_NV21, false, PixelFormat::NV12, 4},
    {"YV12", V4L2_PIX_FMT_YVU420, false, PixelFormat::YU12, 4},
    {"GREY", V4L2_PIX_FMT_GREY, false, PixelFormat::YU12, 3},
    {"RGB565", V4L2_PIX_FMT_RGB565, false, PixelFormat::BGR24, 6},
    {"Bayer BGGR", V4L2_PIX_FMT_SBGGR8, false, PixelFormat::RGB24, 1},
    {"Bayer GBRG", V4L2_PIX_FMT_SGBRG8, false, PixelFormat::RGB24, 1},
    {"Bayer GRBG", V4L2_PIX_FMT_SGRBG8, false, PixelFormat::RGB24, 1},
    {"Bayer RGGB", V4L2_PIX_FMT_SRGGB8, false, PixelFormat::RGB24, 1},
    {"YUYV", V4L2_PIX_FMT_YUYV, false, PixelFormat::YUYV, 4},
    {"multi-planar YUYV", V4L2_PIX_FMT_YUYV, true, PixelFormat::YUYV, 4},
    {"multi-planar NV12 in one plane", V4L2_PIX_FMT_NV12, true, PixelFormat::NV12, 4},
    {"NV12M", V4L2_PIX_FMT_NV12M, true, PixelFormat::NV12, 4},
    {"NV21M", V4L2_PIX_FMT_NV21M, true, PixelFormat::NV12, 4},
    {"YUV420M", V4L2_PIX_FMT_YUV420M, true, PixelFormat::YU12, 4},
    {"YVU420M", V4L2_PIX_FMT_YVU420M, true, PixelFormat::YU12, 4},
};

FakeNode cameraSending(const FormatCase& c)
{
    FakeNode node;
    node.formats = {{c.fourcc, {{kWidth, kHeight}}, std::nullopt, {{1, 30}}, std::nullopt}};
    // The driver has to drop this padding: the test expects a frame of exactly frameBytes() for
    // the picture size.
    node.rowPadding = 8; // rows wider than the picture, as many devices align them
    node.multiPlanar = c.multiPlanar;
    // The multi-planar API has its own capability flag, so the node must report that one in place
    // of the default.
    if (c.multiPlanar)
        node.caps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    return node;
}

TEST(V4l2CameraFormats, EachArrivesAsItsEngineFormatWithTheReferenceColoursInPlace)
{
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<fakev4l2::FakeV4l2Device>();
        fake->addNode(kDevicePath, cameraSending(c));
        auto driver = capwindow::makeV4l2Driver(fake, kDevicePath);
        ASSERT_TRUE(driver->open());
        // The node offers one camera format in one size, so exactly one entry must come out,
        // already under the engine's name for it.
        ASSERT_EQ(driver->formats().size(), 1u);
        EXPECT_EQ(driver->formats()[0].format, c.engine);
        EXPECT_EQ(driver->format().format, c.engine);

        v4l2test::Sink sink;
        ASSERT_TRUE(driver->start(sink.callbacks(), 2));
        fake->pushFrame(kDevicePath, {fakev4l2::quadrantImage(c.fourcc, kWidth, kHeight)});
        ASSERT_TRUE(sink.waitFrames(1));
        driver->stop();
        const capwindow::Frame& frame = *sink.frames()[0];
        ASSERT_EQ(frame.format, c.engine);
        ASSERT_EQ(frame.size, capwindow::frameBytes(c.engine, kWidth, kHeight));

        capwindow::FrameConverter converter;
        std::vector<std::uint8_t> bgr(kWidth * 3 * kHeight);
        ASSERT_TRUE(converter.toBgr24(frame, bgr.data(), kWidth * 3));
        for (int qy = 0; qy < 2; ++qy) {
            for (int qx = 0; qx < 2; ++qx) {
                fakev4l2::Rgb want = fakev4l2::kQuadrants[qy][qx];
                if (c.fourcc == V4L2_PIX_FMT_GREY) {
                    // A grey picture keeps only brightness, so the expected colour is reduced to
                    // its luma in all three channels. Pure red of 255, for example, would give
                    // 0.299 * 255 = 76.
                    const int luma = static_cast<int>(std::lround(0.299 * want.r + 0.587 * want.g + 0.114 * want.b));
                    want = {luma, luma, luma};
                }
                // The middle of each quadrant: x is 16 or 48, y is 12 or 36. That is well away
                // from the borders, where shared chroma samples and Bayer interpolation mix
                // neighbouring colours.
                const int x = kWidth / 4 + qx * kWidth / 2, y = kHeight / 4 + qy * kHeight / 2;
                // Three bytes a pixel in the order blue, green, red, with no row padding. Pixel
                // (16, 12) starts at (12 * 64 + 16) * 3 = 2352.
                const std::uint8_t* px = &bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                SCOPED_TRACE("quadrant " + std::to_string(qx) + "," + std::to_string(qy));
                EXPECT_NEAR(px[0], want.b, c.tolerance);
                EXPECT_NEAR(px[1], want.g, c.tolerance);
                EXPECT_NEAR(px[2], want.r, c.tolerance);
            }
        }
    }
}

TEST(V4l2CameraFormats, TheEngineFormatItselfIsAskedForBeforeOneThatIsRearranged)
{
    FakeNode node;
    node.formats = {
        {V4L2_PIX_FMT_UYVY, {{640, 480}, {1920, 1080}}, std::nullopt, {{1, 30}}, std::nullopt},
        {V4L2_PIX_FMT_YUYV, {{640, 480}}, std::nullopt, {{1, 15}}, std::nullopt},
        {V4L2_PIX_FMT_SRGGB8, {{640, 480}}, std::nullopt, {{1, 30}}, std::nullopt},
        {V4L2_PIX_FMT_RGB24, {{640, 480}}, std::nullopt, {{1, 30}}, std::nullopt},
    };
    auto fake = std::make_shared<fakev4l2::FakeV4l2Device>();
    fake->addNode(kDevicePath, node);
    auto driver = capwindow::makeV4l2Driver(fake, kDevicePath);
    ASSERT_TRUE(driver->open());
    // One entry per engine format and size, with the rates of the fourcc behind it and
    // its name where the driver converts it.
    std::vector<std::tuple<PixelFormat, int, std::vector<std::uint32_t>, std::string>> got;
    for (const auto& o : driver->formats())
        got.emplace_back(o.format, o.width, o.frameIntervalsUs, o.cameraFormat);
    // At 640x480 both UYVY and YUYV lead to the engine's YUYV. The native one wins although it is
    // slower, so the entry has 66667 and not 33333. Likewise RGB24 hides the Bayer format, and
    // 1920 is left to UYVY.
    const decltype(got) expected{{PixelFormat::YUYV, 640, {66667}, ""},
                                 {PixelFormat::YUYV, 1920, {33333}, "UYVY"},
                                 {PixelFormat::RGB24, 640, {33333}, ""}};
    EXPECT_EQ(got, expected);

    const std::pair<capwindow::VideoFormat, std::uint32_t> cases[] = {
        {{PixelFormat::YUYV, 640, 480, 66667}, V4L2_PIX_FMT_YUYV},
        {{PixelFormat::YUYV, 1920, 1080, 33333}, V4L2_PIX_FMT_UYVY}, // only the capture card's own format has it
        {{PixelFormat::RGB24, 640, 480, 33333}, V4L2_PIX_FMT_RGB24},
    };
    for (const auto& [format, fourcc] : cases) {
        ASSERT_TRUE(driver->setFormat(format));
        // Looks at what the node was actually set to, since the driver's own format() names only
        // the engine format and cannot tell YUYV from UYVY.
        EXPECT_EQ(fake->pixFormat(kDevicePath).pixelformat, fourcc) << format.width;
        EXPECT_EQ(driver->format().width, format.width);
    }
}

// What the unpacker refuses rather than read past a plane, and GREY's full range.
TEST(V4l2FrameUnpack, RefusesPlanesThatDoNotHoldTheImage)
{
    capwindow::V4l2FrameUnpacker unpacker;
    // Larger than any plane the accepted cases describe. The short planes below are short only in
    // the size they state, so the refusal must come from comparing sizes.
    std::vector<std::uint8_t> memory(64 * 48 * 3, 0x80);
    std::vector<std::uint8_t> dst(64 * 48 * 3);
    using Plane = capwindow::DevicePlane;
    struct Case {
        const char* what;
        capwindow::DeviceImage image;
        std::vector<Plane> planes;
        bool accepted;
    };
    // A full-size luma plane plus half as many chroma bytes: 3072 + 1536 = 4608.
    const std::size_t nv12 = 64 * 48 * 3 / 2;
    // A plane is given as address, size and bytes per row, where 0 stands for rows without
    // padding, as the accepted 33x17 GREY image shows. With rows of 96 bytes, NV12 would need 96 *
    // 48 * 3 / 2 = 6912 bytes, more than the 4608 stated.
    const Case cases[] = {
        {"whole NV12", {V4L2_PIX_FMT_NV12, 64, 48}, {{memory.data(), nv12, 64}}, true},
        {"NV12 a byte short", {V4L2_PIX_FMT_NV12, 64, 48}, {{memory.data(), nv12 - 1, 64}}, false},
        {"rows wider than the plane holds", {V4L2_PIX_FMT_NV12, 64, 48}, {{memory.data(), nv12, 96}}, false},
        {"NV12M with its two planes", {V4L2_PIX_FMT_NV12M, 64, 48}, {{memory.data(), 64 * 48, 64}, {memory.data(), 64 * 24, 64}}, true},
        {"NV12M with one of three planes missing", {V4L2_PIX_FMT_YUV420M, 64, 48}, {{memory.data(), 64 * 48, 64}, {memory.data(), 32 * 24, 32}}, false},
        {"NV12M chroma plane short", {V4L2_PIX_FMT_NV12M, 64, 48}, {{memory.data(), 64 * 48, 64}, {memory.data(), 64 * 24 - 1, 64}}, false},
        {"no plane", {V4L2_PIX_FMT_YUYV, 64, 48}, {}, false},
        {"null plane", {V4L2_PIX_FMT_YUYV, 64, 48}, {{nullptr, memory.size(), 0}}, false},
        {"Bayer of odd width", {V4L2_PIX_FMT_SBGGR8, 63, 48}, {{memory.data(), memory.size(), 0}}, false},
        {"Bayer too small to interpolate", {V4L2_PIX_FMT_SBGGR8, 2, 2}, {{memory.data(), memory.size(), 0}}, false},
        {"compressed", {V4L2_PIX_FMT_MJPEG, 64, 48}, {{memory.data(), memory.size(), 0}}, false},
        {"absurd size", {V4L2_PIX_FMT_GREY, 1 << 20, 1}, {{memory.data(), memory.size(), 0}}, false},
        {"odd GREY", {V4L2_PIX_FMT_GREY, 33, 17}, {{memory.data(), 33 * 17, 0}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unpacker.unpack(c.image, c.planes, dst.data()), c.accepted) << c.what;

    const std::uint8_t grey[4] = {0, 255, 128, 16};
    ASSERT_TRUE(unpacker.unpack({V4L2_PIX_FMT_GREY, 2, 2, true}, std::vector<Plane>{{grey, 4, 0}}, dst.data()));
    // With the flag set, full-range grey is squeezed into 16 to 235: 128 becomes 16 + 128 * 219 /
    // 255 = 126 after rounding, and 16 becomes 30. The last two bytes are the single U and V
    // samples of a 2x2 YU12 picture, both neutral at 128.
    EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + 6), (std::vector<std::uint8_t>{16, 235, 126, 30, 128, 128}));
    ASSERT_TRUE(unpacker.unpack({V4L2_PIX_FMT_GREY, 2, 2, false}, std::vector<Plane>{{grey, 4, 0}}, dst.data()));
    // Without the flag the grey values pass through unchanged, and only the neutral chroma is
    // added.
    EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + 6), (std::vector<std::uint8_t>{0, 255, 128, 16, 128, 128}));
}

} // namespace
