// The pattern's pictures: the strip survives every format and lossy compression, the
// colours come out the right way round, and the pattern and time controls show.
#include "capwindow/drivers/test_pattern_painter.h"
#include "capwindow/media/frame_convert.h"
#include "capwindow/media/sequence_strip.h"
#include "capwindow/sound/sync_mark.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace capwindow;

namespace {

// All cells alike, a single bit at either end, strict alternation and a mixed value: together they
// show lost, swapped or shifted cells.
const std::uint32_t kSequences[] = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0xDEADBEEFu};
const PixelFormat kFormats[] = {PixelFormat::BGR24, PixelFormat::RGB24, PixelFormat::YUYV};

// An image without padding between rows, so its stride is always width * 3.
struct Bgr {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // packed BGR24

    const std::uint8_t* at(int x, int y) const
    {
        // The pointer is to the pixel's blue byte, followed by green and red; the tests below
        // often take green, [1], as the brightness. The cast comes first so that the product is
        // formed in size_t. Neither x nor y is checked.
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

// Paints one frame and converts it to BGR24 the way the preview and recorder do.
Bgr paintAsBgr(PixelFormat format, int width, int height, std::uint64_t sequence,
               TestPatternKind kind = TestPatternKind::ColourBars, std::string_view text = "12:34:56.789",
               bool flash = false)
{
    TestPatternPainter painter;
    // The painter must be prepared before its stride and frame size are asked for, as they depend
    // on the format and size. This is EXPECT and not ASSERT because ASSERT can only be used in a
    // function that returns void.
    EXPECT_TRUE(painter.prepare({format, width, height, 66666}, kind));
    Frame frame;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    // The stride comes from the painter and not from width * 3, because YUYV packs a pixel into
    // two bytes.
    frame.stride = painter.stride();
    frame.data.resize(painter.frameSize());
    frame.size = frame.data.size();
    painter.paint(frame.data.data(), sequence, text, flash);
    Bgr out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    FrameConverter converter;
    EXPECT_TRUE(converter.toBgr24(frame, out.pixels.data(), width * 3));
    return out;
}

// Compresses and unpacks the image in memory. The 4:2:0 subsampling halves the colour resolution
// in both directions, so what must survive has to rest on brightness.
Bgr jpegRoundTrip(const Bgr& image, int quality)
{
    std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
    std::unique_ptr<void, int (*)(tjhandle)> decompressor(tjInitDecompress(), tjDestroy);
    // A null pointer with size 0 makes the library allocate the output buffer itself, which is why
    // it is released with tjFree and not with free or delete.
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    EXPECT_EQ(tjCompress2(compressor.get(), image.pixels.data(), image.width, image.width * 3, image.height,
                          TJPF_BGR, &jpeg, &jpegSize, TJSAMP_420, quality, 0),
              0);
    Bgr out{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size())};
    EXPECT_EQ(tjDecompress2(decompressor.get(), jpeg, jpegSize, out.pixels.data(), image.width, image.width * 3,
                            image.height, TJPF_BGR, 0),
              0);
    tjFree(jpeg);
    return out;
}

} // namespace

TEST(PatternFrames, StripRoundTripsInEveryFormat)
{
    for (PixelFormat format : kFormats)
        for (std::uint32_t sequence : kSequences) {
            const Bgr image = paintAsBgr(format, 320, 240, sequence);
            EXPECT_EQ(decodeSequenceStrip(image.pixels.data(), 320, 240, 320 * 3), sequence)
                << pixelFormatName(format) << " " << sequence;
        }
}

TEST(PatternFrames, StripSurvivesJpegAtQuality50And420Subsampling)
{
    struct Case {
        PixelFormat format;
        int width, height;
    };
    // At width 160 a cell is only 5 pixels wide, so cell edges fall inside the 8 pixel blocks of
    // JPEG, the hardest case here. At 3840 a cell is 120 pixels wide.
    for (Case c : {Case{PixelFormat::BGR24, 160, 120}, Case{PixelFormat::YUYV, 160, 120},
                   Case{PixelFormat::YUYV, 1920, 1080}, Case{PixelFormat::RGB24, 1920, 1080},
                   Case{PixelFormat::YUYV, 3840, 2160}}) {
        for (std::uint32_t sequence : kSequences) {
            const Bgr image = paintAsBgr(c.format, c.width, c.height, sequence);
            const Bgr decoded = jpegRoundTrip(image, 50);
            EXPECT_EQ(decodeSequenceStrip(decoded.pixels.data(), c.width, c.height, c.width * 3), sequence)
                << pixelFormatName(c.format) << " " << c.width << "x" << c.height << " " << sequence;

            // The encoders' own path: I420, read straight from the Y plane.
            Frame frame;
            frame.format = PixelFormat::BGR24;
            frame.width = c.width;
            frame.height = c.height;
            frame.stride = c.width * 3;
            frame.data = image.pixels;
            frame.size = frame.data.size();
            std::vector<std::uint8_t> i420;
            FrameConverter converter;
            ASSERT_TRUE(converter.toI420(frame, i420));
            // The Y plane comes first in I420 with one byte a pixel, so the start of the buffer
            // and a stride of width are enough. This image has not been through JPEG.
            EXPECT_EQ(decodeSequenceStripLuma(i420.data(), c.width, c.height, c.width), sequence);
        }
    }
}

TEST(PatternFrames, BarsAreInOrderAndChannelsAreNotSwapped)
{
    // 75% of 255 is 191. With red and blue swapped, yellow (0, 191, 191) would come out as cyan
    // (191, 191, 0), which the tolerance of 6 cannot hide.
    struct Bar {
        int index;
        int b, g, r; // expected, at 75%
    };
    const Bar bars[] = {{0, 191, 191, 191}, {1, 0, 191, 191}, {2, 191, 191, 0}, {3, 0, 191, 0},
                        {4, 191, 0, 191},   {5, 0, 0, 191},    {6, 191, 0, 0}};
    for (PixelFormat format : kFormats) {
        const int width = 640, height = 480;
        const Bgr image = paintAsBgr(format, width, height, 0);
        const TestPatternLayout layout = TestPatternLayout::forSize(width, height);
        const int y = layout.barsTop + 4; // above the moving box
        for (const Bar& bar : bars) {
            // The middle of the bar, away from its blurred edges: seven bars make fourteen halves,
            // so at width 640 bar 0 is read at x = 45 and bar 6 at x = 594.
            const int x = (2 * bar.index + 1) * width / 14;
            const std::uint8_t* p = image.at(x, y);
            SCOPED_TRACE(std::string(pixelFormatName(format)) + " bar " + std::to_string(bar.index));
            EXPECT_NEAR(p[0], bar.b, 6);
            EXPECT_NEAR(p[1], bar.g, 6);
            EXPECT_NEAR(p[2], bar.r, 6);
        }
    }
}

TEST(PatternFrames, BoxMovesWithTheSequenceNumber)
{
    TestPatternPainter painter;
    ASSERT_TRUE(painter.prepare({PixelFormat::YUYV, 320, 240, 66666}, TestPatternKind::ColourBars));
    EXPECT_NE(painter.boxX(0), painter.boxX(1));
    // The sequence is 64 bits wide here, so values at and above the 32 bit limit must still give a
    // position inside the image and not a negative one.
    for (std::uint64_t sequence : {0ull, 1ull, 77ull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull}) {
        const int x = painter.boxX(sequence);
        // In YUYV two neighbouring pixels share their colour, so an odd position would split a
        // pair.
        EXPECT_EQ(x % 2, 0);
        EXPECT_GE(x, 0);
        EXPECT_LE(x + painter.layout().boxSide, 320);
    }
    // Two frames differ in the box's area, not only in the strip.
    const Bgr a = paintAsBgr(PixelFormat::BGR24, 320, 240, 0);
    const Bgr b = paintAsBgr(PixelFormat::BGR24, 320, 240, 10);
    const TestPatternLayout layout = TestPatternLayout::forSize(320, 240);
    const int y = layout.boxY + layout.boxSide / 2;
    // The two pointers enclose exactly one row, 320 * 3 = 960 bytes, through the middle of the
    // box.
    EXPECT_NE(std::vector<std::uint8_t>(a.at(0, y), a.at(0, y + 1)), std::vector<std::uint8_t>(b.at(0, y), b.at(0, y + 1)));
}

TEST(PatternFrames, TimeTextAndPatternChoicesShow)
{
    const int width = 320, height = 240;
    const TestPatternLayout layout = TestPatternLayout::forSize(width, height);
    // Counts the pixels below the bars whose green is above 128; each comparison adds 0 or 1. With
    // an empty text the count must be exactly 0, which shows that the bright pixels are the time's
    // and that no flash is drawn unasked.
    auto brightBelowBars = [&](const Bgr& image) {
        int bright = 0;
        for (int y = layout.barsBottom; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bright += image.at(x, y)[1] > 128;
        return bright;
    };
    EXPECT_GT(brightBelowBars(paintAsBgr(PixelFormat::BGR24, width, height, 0)), 100);
    EXPECT_EQ(brightBelowBars(paintAsBgr(PixelFormat::BGR24, width, height, 0, TestPatternKind::ColourBars, "")), 0);
    // Different times draw differently.
    EXPECT_NE(paintAsBgr(PixelFormat::BGR24, width, height, 0, TestPatternKind::ColourBars, "00:00:00.000").pixels,
              paintAsBgr(PixelFormat::BGR24, width, height, 0, TestPatternKind::ColourBars, "23:59:59.999").pixels);

    const int y = layout.barsTop + 2;
    const Bgr black = paintAsBgr(PixelFormat::YUYV, width, height, 0, TestPatternKind::Black);
    // This is the middle of the first bar, which would be 191 with colour bars. The limit is 8 and
    // not 0 to allow for rounding in the conversion from YUYV.
    EXPECT_LT(black.at(width / 14, y)[1], 8);
    const Bgr ramp = paintAsBgr(PixelFormat::YUYV, width, height, 0, TestPatternKind::GreyRamp);
    EXPECT_LT(ramp.at(2, y)[1], 16);
    EXPECT_GT(ramp.at(width - 3, y)[1], 240);
    EXPECT_NEAR(ramp.at(width / 2, y)[0], ramp.at(width / 2, y)[2], 4); // grey, not tinted
}

// The sync mark's flash: a white square below the bars in the flash frame only, in every
// format and size, with the strip and the time still readable.
TEST(PatternFrames, FlashShowsBelowTheBarsAndLeavesTheStrip)
{
    for (const PixelFormat format : kFormats)
        for (const auto& [w, h] : {std::pair{320, 240}, std::pair{1920, 1080}, std::pair{160, 120}}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const auto layout = TestPatternLayout::forSize(w, h);
            // Four pixels in from the corner lies inside the flash square even at 160x120, the
            // smallest size.
            const int x = 4, y = layout.barsBottom + 4;
            const Bgr plain = paintAsBgr(format, w, h, 0xA5A5u, TestPatternKind::ColourBars, "12:34:56.789", false);
            const Bgr flash = paintAsBgr(format, w, h, 0xA5A5u, TestPatternKind::ColourBars, "12:34:56.789", true);
            EXPECT_LT(plain.at(x, y)[1], 40);
            EXPECT_GT(flash.at(x, y)[0], 215);
            EXPECT_GT(flash.at(x, y)[1], 215);
            EXPECT_EQ(decodeSequenceStrip(flash.pixels.data(), w, h, w * 3), 0xA5A5u);
            // Nothing else changes: the time text and the bars are where they were.
            EXPECT_EQ(std::memcmp(plain.at(0, 0), flash.at(0, 0), static_cast<std::size_t>(w) * 3 * layout.barsBottom), 0);
            // The right half of the last row, w / 2 pixels, which ends exactly at the end of the
            // buffer.
            EXPECT_EQ(std::memcmp(plain.at(w / 2, h - 1), flash.at(w / 2, h - 1), static_cast<std::size_t>(w / 2) * 3), 0);
        }
}

// One flash a second, at the frame rates a camera offers, wherever the frames start, also when
// the frames are stamped off their grid by up to a millisecond either way (a busy machine).
TEST(PatternFrames, OneFlashFrameEverySecond)
{
    for (const std::int64_t jitterUs : {0, 1000})
        for (const std::int64_t interval : {33333, 40000, 66666, 100000, 200000, 1000000})
            for (const std::int64_t start : {0LL, 12345LL, 999999LL, 7'000'000'123LL}) {
                SCOPED_TRACE("interval " + std::to_string(interval) + " start " + std::to_string(start) +
                             " jitter " + std::to_string(jitterUs));
                // Each run of frames gets its own SyncFlash and asks it about the frames in order,
                // so no run can affect the next.
                SyncFlash flash;
                std::vector<std::int64_t> flashes;
                for (std::int64_t k = 0; k * interval < 20'000'000; ++k) {
                    // A repeatable jitter in place of a random one. With 1000 it is a remainder of
                    // 2001 less 1000, so it stays within -1000 and 1000: frame 0 gets -1000 and
                    // frame 1 gets 7919 % 2001 - 1000 = 916.
                    const std::int64_t jitter = jitterUs ? (k * 7919) % (2 * jitterUs + 1) - jitterUs : 0;
                    const std::int64_t t = start + k * interval + jitter;
                    if (flash.showsFlash(t, interval))
                        flashes.push_back(t);
                }
                // Twenty seconds of frames hold twenty flashes, give or take one where the run
                // starts or ends close to a full second.
                ASSERT_NEAR(double(flashes.size()), 20, 1);
                for (std::size_t i = 0; i < flashes.size(); ++i) {
                    // Adding half a second before the whole division rounds to the nearest second:
                    // 1980000 becomes 2000000.
                    const std::int64_t nearestSecond = (flashes[i] + 500000) / 1'000'000 * 1'000'000;
                    // The frame nearest to a full second is at most half an interval away, 20000
                    // at an interval of 40000. Jitter can move both the frame and the choice
                    // between two frames, hence twice its size on top.
                    EXPECT_LE(std::abs(flashes[i] - nearestSecond), interval / 2 + 2 * jitterUs) << "flash " << i;
                    if (i > 0) {
                        // Also catches a flash shown on two frames in a row: at an interval of
                        // 33333 these would be 33333 apart and not about a million.
                        EXPECT_NEAR(double(flashes[i] - flashes[i - 1]), 1e6, double(interval + 2 * jitterUs));
                    }
                }
            }
}
