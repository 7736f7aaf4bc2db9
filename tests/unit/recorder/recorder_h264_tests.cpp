// H.264 recordings: each file starts with an IDR and has key frames every few seconds, and
// decodes without a message with a lost frame in it; the date and time drawn into the picture
// read back from the decoded file.
#include "support/media_probe.h"
#include "support/recorder_test_support.h"
#include "capwindow/media/pixel_font.h"
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/h264_encoding.h"
#include "capwindow/recording/timestamp_overlay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

using namespace capwindow;
using namespace mediaprobe;
using namespace recordertest;

namespace {

struct Packet {
    long long pts;
    bool key;
    long long size;
};

std::vector<Packet> packets(const std::string& path)
{
    const auto r = run("ffprobe -v error -select_streams v:0 -show_entries packet=dts,size,flags -of csv=p=0 " + quote(path));
    std::vector<Packet> found;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pts, size, flags;
        std::getline(fields, pts, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        found.push_back({std::atoll(pts.c_str()), flags.find('K') != std::string::npos, std::atoll(size.c_str())});
    }
    return found;
}

std::string decodeErrors(const std::string& path)
{
    return run("ffmpeg -nostdin -v error -i " + quote(path) + " -f null - 2>&1").out;
}

} // namespace

// 25 frames/s for 5.2 s with frame 70 lost: key frames at 0, 2 and 4 s and none further apart,
// each key frame a stored picture; the empty slot decodes as a repeat, without a message.
TEST(RecorderH264, StartsWithAnIdrAndHasAKeyFrameEveryTwoSeconds)
{
    TempDir dir;
    const auto path = dir.file("h264.avi");
    std::vector<std::uint32_t> numbers = range(130);
    numbers.erase(numbers.begin() + 70);
    const auto result = record(configFor(path, PixelFormat::NV12, 320, 240, Codec::H264), numbers);
    EXPECT_EQ(result.error.text, "");
    EXPECT_EQ(result.stats.framesWritten, 130u);
    EXPECT_EQ(result.stats.framesDropped, 1u);

    const auto info = probe(path);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_EQ(info.tag, "H264");
    EXPECT_EQ(decodeErrors(path), "");
    const std::vector<Packet> all = packets(path);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().pts, 0);
    EXPECT_TRUE(all.front().key);
    std::vector<long long> keys;
    for (const Packet& p : all)
        if (p.key && p.size > 0)
            keys.push_back(p.pts);
    // x264 counts the frames it encodes: the lost one puts the third key frame a slot later.
    const long long every = 25 * kH264KeyFrameSeconds;
    EXPECT_EQ(keys, (std::vector<long long>{0, every, 2 * every + 1}));
    std::vector<long long> missing; // the empty chunks: no packet for them
    for (long long slot = 0, i = 0; slot < 130; ++slot) {
        if (i < static_cast<long long>(all.size()) && all[std::size_t(i)].pts == slot)
            ++i;
        else
            missing.push_back(slot);
    }
    EXPECT_EQ(missing, std::vector<long long>{70});
}

// Every frame comes out as it goes in (no look-ahead): a recording of five frames holds five
// pictures, the last one included, at every speed step.
TEST(RecorderH264, EverySpeedStepStoresEveryFrameAtOnce)
{
    for (const H264Speed speed : {H264Speed::Fastest, H264Speed::Fast, H264Speed::Balanced, H264Speed::Smallest}) {
        SCOPED_TRACE(x264Preset(speed));
        TempDir dir;
        const auto path = dir.file("step.avi");
        auto config = configFor(path, PixelFormat::YUYV, 320, 240, Codec::H264);
        config.compression.h264Speed = speed;
        record(config, range(5));
        const auto frames = decodeRgb(path, 320, 240);
        ASSERT_EQ(frames.size(), 5u);
        for (std::uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(readNumber(frames[i], 320), i);
        for (const Packet& p : packets(path))
            EXPECT_GT(p.size, 0) << "pts " << p.pts;
    }
}

TEST(RecorderH264, QualityMapsToX264RateFactors)
{
    const std::pair<int, int> table[] = {{85, 23}, {100, 18}, {1, 51}, {0, 51}, {150, 18}, {50, 34}};
    for (const auto& [quality, crf] : table)
        EXPECT_EQ(h264RateFactor(quality), crf) << "quality " << quality;
}

namespace {

// The text in the box, read from decoded RGB: each font pixel sampled at its middle and
// matched against the font's glyphs; '?' for a cell that matches none.
std::string readOverlay(const std::vector<std::uint8_t>& rgb, int width, int height, Corner corner, std::size_t chars)
{
    const OverlayBox box = overlayBox(width, height, corner, chars);
    const std::string alphabet = "0123456789-: ";
    std::string text;
    for (std::size_t c = 0; c < chars; ++c) {
        Glyph seen{};
        for (int gy = 0; gy < kGlyphHeight; ++gy)
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                const int x = box.x + box.padding + (int(c) * (kGlyphWidth + 1) + gx) * box.scale + box.scale / 2;
                const int y = box.y + box.padding + gy * box.scale + box.scale / 2;
                const std::uint8_t* p = rgb.data() + (std::size_t(y) * width + x) * 3;
                if (p[0] + p[1] + p[2] > 3 * 128)
                    seen[std::size_t(gy)] |= std::uint8_t(1 << (kGlyphWidth - 1 - gx));
            }
        char match = '?';
        for (const char a : alphabet)
            if (glyphFor(a) == seen)
                match = a;
        text += match;
    }
    return text;
}

struct OverlayCase {
    PixelFormat input;
    Codec codec;
    int width, height;
    Corner corner;
};

} // namespace

// The frame's own time (its capture time, not the time it was encoded), legible after
// encoding at 320x240 and at 4K, in the corner asked for, from raw and JPEG cameras; the
// picture outside the box is the camera's.
TEST(RecorderTimestamp, TheFramesOwnTimeReadsBackFromTheDecodedPicture)
{
    const OverlayCase cases[] = {
        {PixelFormat::NV12, Codec::H264, 320, 240, Corner::TopLeft},
        {PixelFormat::YUYV, Codec::H264, 320, 240, Corner::BottomRight},
        {PixelFormat::MJPEG, Codec::H264, 320, 240, Corner::TopRight},
        {PixelFormat::BGR24, Codec::Mjpeg, 320, 240, Corner::BottomLeft},
        {PixelFormat::YU12, Codec::Mpeg4, 320, 240, Corner::TopRight},
        {PixelFormat::YUYV, Codec::Uncompressed, 320, 240, Corner::TopLeft},
        {PixelFormat::NV12, Codec::H264, 3840, 2160, Corner::BottomRight},
    };
    for (const OverlayCase& c : cases) {
        SCOPED_TRACE(std::string(pixelFormatName(c.input)) + " " + codecName(c.codec) + " " + std::to_string(c.width));
        TempDir dir;
        const auto path = dir.file("stamped.avi");
        auto config = configFor(path, c.input, c.width, c.height, c.codec);
        config.compression.timestamp = true;
        config.compression.timestampCorner = c.corner;
        // record() stamps frame n at 1 s + n periods on the steady clock, long before now.
        const auto wallMinusSteadyUs = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count() - steadyNowUs();
        record(config, range(3));
        const auto frames = decodeRgb(path, c.width, c.height);
        ASSERT_EQ(frames.size(), 3u);
        const std::string expected = timestampText((wallMinusSteadyUs + 1'000'000) / 1'000'000);
        const std::string read = readOverlay(frames[0], c.width, c.height, c.corner, expected.size());
        // The second may turn between the test's reading of the clocks and the recorder's.
        const std::string next = timestampText((wallMinusSteadyUs + 1'000'000) / 1'000'000 + 1);
        EXPECT_TRUE(read == expected || read == next) << read << " for " << expected;
        for (const auto& [x, y] : {std::pair{c.width / 4, c.height * 3 / 8}, {c.width * 3 / 4, c.height * 3 / 4}}) {
            const Rgb want = quarterColour(x, y, c.width, c.height);
            const std::uint8_t* got = frames[0].data() + (std::size_t(y) * c.width + x) * 3;
            EXPECT_NEAR(got[0], want.r, 30) << "the picture outside the box is the camera's";
            EXPECT_NEAR(got[1], want.g, 30);
            EXPECT_NEAR(got[2], want.b, 30);
        }
    }
}

// A frame too narrow for the text at its smallest is drawn cut off, never past its edge.
TEST(RecorderTimestamp, ABoxNeverLeavesThePicture)
{
    for (const auto& [w, h] : {std::pair{64, 48}, {320, 240}, {3840, 2160}, {2, 2}})
        for (const Corner corner : {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight}) {
            const OverlayBox box = overlayBox(w, h, corner, 19);
            EXPECT_GE(box.x, 0);
            EXPECT_GE(box.y, 0);
            EXPECT_LE(box.x + box.width, w) << w << "x" << h;
            EXPECT_LE(box.y + box.height, h) << w << "x" << h;
            auto frame = makePatternFrame(PixelFormat::YUYV, w, h, 0, 0);
            EXPECT_TRUE(drawTimestamp(*frame, "2026-12-18 09:05:07", corner));
        }
}
