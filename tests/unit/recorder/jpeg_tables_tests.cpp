// The MJPEG encoder's fitted Huffman tables: tables measured on one frame are reused for the
// following ones, so a table must code every symbol a frame may contain, and a frame the
// tables were not measured on must still come out as a correct, complete JPEG.
#include "support/recorder_test_support.h"

#include "capwindow/recording/encoder.h"
#include "capwindow/recording/jpeg_compressor.h"
#include "capwindow/recording/jpeg_huffman.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <turbojpeg.h>
#include <vector>

namespace {

using namespace capwindow;

// Sum of 2^-length over all codes, in units of 2^-16; a usable JPEG table stays below 65536,
// because the all-ones code must stay unused.
long kraftSum(const HuffmanTable& t)
{
    long sum = 0;
    for (int length = 1; length <= 16; ++length)
        sum += static_cast<long>(t.bits[static_cast<std::size_t>(length)]) << (16 - length);
    return sum;
}

void expectUsableTable(const HuffmanTable& t)
{
    EXPECT_EQ(t.bits[0], 0);
    EXPECT_LT(kraftSum(t), 65536);
    EXPECT_LE(t.symbolCount(), 256);
    std::vector<int> seen(256, 0);
    for (int i = 0; i < t.symbolCount(); ++i)
        ++seen[t.symbols[static_cast<std::size_t>(i)]];
    for (int s = 0; s < 256; ++s)
        EXPECT_LE(seen[static_cast<std::size_t>(s)], 1) << "symbol " << s << " listed twice";
}

TEST(JpegHuffmanTables, OptimalCodesStayWithinSixteenBitsAndFollowFrequency)
{
    // Fibonacci frequencies make the unrestricted code 24 bits deep.
    std::array<std::uint64_t, 256> freq{};
    std::uint64_t a = 1, b = 2;
    for (int s = 0; s < 25; ++s) {
        freq[static_cast<std::size_t>(s)] = a;
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    const HuffmanTable t = optimalHuffmanTable(freq);
    expectUsableTable(t);
    EXPECT_EQ(t.symbolCount(), 25);
    const auto lengths = t.codeLengths();
    for (int s = 1; s < 25; ++s)
        EXPECT_LE(lengths[static_cast<std::size_t>(s)], lengths[static_cast<std::size_t>(s - 1)])
            << "a more frequent symbol got a longer code";
    EXPECT_EQ(lengths[30], 0) << "a symbol that never occurs needs no code";
}

TEST(JpegHuffmanTables, CompletedTablesCodeEverySymbolAndKeepMeasuredCodesShort)
{
    struct Case {
        const char* name;
        HuffmanClass kind;
        std::vector<std::uint8_t> measured; // symbols seen, most frequent first
    };
    const Case cases[] = {
        {"nothing measured", HuffmanClass::Ac, {}},
        {"one DC size", HuffmanClass::Dc, {0}},
        {"flat picture: end of block and small sizes", HuffmanClass::Ac, {0x00, 0x01, 0x11}},
        {"DC sizes of a busy picture", HuffmanClass::Dc, {4, 5, 3, 6, 2, 7, 1, 8, 0}},
        {"every AC symbol", HuffmanClass::Ac, {}}, // filled below
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "every AC symbol")
            for (int s = 0; s < 256; ++s)
                if (isBaselineSymbol(HuffmanClass::Ac, s))
                    c.measured.push_back(static_cast<std::uint8_t>(s));
        std::array<std::uint64_t, 256> freq{};
        for (std::size_t i = 0; i < c.measured.size(); ++i)
            freq[c.measured[i]] = std::uint64_t{1} << (40 - std::min<std::size_t>(i, 30));
        const HuffmanTable measured = optimalHuffmanTable(freq);
        const HuffmanTable complete = completedHuffmanTable(measured, c.kind);
        expectUsableTable(complete);
        const auto before = measured.codeLengths();
        const auto after = complete.codeLengths();
        for (int s = 0; s < 256; ++s) {
            const auto i = static_cast<std::size_t>(s);
            if (isBaselineSymbol(c.kind, s))
                EXPECT_GT(after[i], 0) << "symbol " << s << " has no code";
            else
                EXPECT_EQ(after[i], 0) << "symbol " << s << " cannot occur and needs no code";
        }
        if (!c.measured.empty() && c.measured.size() < 20) {
            const auto top = c.measured.front();
            EXPECT_LE(after[top], before[top] + 1) << "the most frequent symbol lost its short code";
        }
    }
}

// A picture with gradients and noise in every channel (many different symbols), or a flat
// grey one (hardly any).
std::vector<std::uint8_t> picture(int w, int h, bool busy, unsigned seed)
{
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3, 128);
    if (!busy)
        return bgr;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp((x * (c + 1) + y * 2) % 256 + noise(random), 0, 255));
    return bgr;
}

struct Decoded {
    bool ok = false;
    std::vector<std::uint8_t> bgr;
};

Decoded decodeJpeg(const std::uint8_t* data, std::size_t size, int w, int h)
{
    Decoded d;
    tjhandle tj = tjInitDecompress();
    d.bgr.resize(static_cast<std::size_t>(w) * h * 3);
    d.ok = tjDecompress2(tj, data, static_cast<unsigned long>(size), d.bgr.data(), w, w * 3, h, TJPF_BGR, 0) == 0;
    tjDestroy(tj);
    return d;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        squared += (a[i] - b[i]) * (a[i] - b[i]);
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255 * static_cast<double>(a.size()) / squared);
}

// PSNR of the same picture through TurboJPEG at 4:2:0, quality 90 (the noise and the chroma
// subsampling set the level, not the tables).
double referencePsnr(const std::vector<std::uint8_t>& bgr, int w, int h)
{
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool ok = tjCompress2(tj, bgr.data(), w, w * 3, h, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90, 0) == 0;
    tjDestroy(tj);
    const Decoded d = ok ? decodeJpeg(jpeg, size, w, h) : Decoded{};
    tjFree(jpeg);
    return d.ok ? psnr(d.bgr, bgr) : 99;
}

// True when the JPEG carries its own Huffman and quantisation tables (readers of MJPEG AVI
// files need each frame to stand alone).
bool carriesTables(const std::uint8_t* d, std::size_t n)
{
    bool dht = false, dqt = false;
    for (std::size_t i = 2; i + 3 < n && d[i] == 0xFF && d[i + 1] != 0xDA; i += 2 + (d[i + 2] << 8 | d[i + 3])) {
        dht = dht || d[i + 1] == 0xC4;
        dqt = dqt || d[i + 1] == 0xDB;
    }
    return dht && dqt;
}

std::shared_ptr<Frame> bgrFrame(const std::vector<std::uint8_t>& bgr, int w, int h)
{
    auto frame = std::make_shared<Frame>();
    frame->format = PixelFormat::BGR24;
    frame->width = w;
    frame->height = h;
    frame->stride = w * 3;
    frame->data = bgr;
    frame->size = bgr.size();
    return frame;
}

TEST(MjpegFittedTables, FramesUnlikeTheMeasuredOneStillEncodeAndDecode)
{
    // Sizes that are not whole blocks, so the edges are padded too.
    constexpr int w = 180, h = 124;
    EncoderSetup setup;
    Error error;
    auto encoder = createMjpegEncoder({PixelFormat::BGR24, w, h, 40000}, 90, &setup, &error);
    ASSERT_TRUE(encoder) << error.text;
    ByteBuffer out;
    EncodedFrame result;
    // The first frame is flat: the tables measured on it know almost no symbols.
    ASSERT_TRUE(encoder->encode(*bgrFrame(picture(w, h, false, 0), w, h), out, result));
    std::vector<std::size_t> sizes;
    for (unsigned n = 1; n <= JpegCompressor::kDefaultRefreshInterval + 1; ++n) {
        const auto source = picture(w, h, true, n);
        ASSERT_TRUE(encoder->encode(*bgrFrame(source, w, h), out, result)) << "frame " << n;
        ASSERT_TRUE(carriesTables(result.data, result.size)) << "frame " << n;
        const Decoded decoded = decodeJpeg(result.data, result.size, w, h);
        ASSERT_TRUE(decoded.ok) << "frame " << n << ": " << tjGetErrorStr();
        EXPECT_GT(psnr(decoded.bgr, source), referencePsnr(source, w, h) - 0.5) << "frame " << n;
        sizes.push_back(result.size);
    }
    // The tables measured again on a busy frame fit the busy frames better than the flat
    // frame's completed ones did.
    const std::size_t beforeRefresh = sizes[JpegCompressor::kDefaultRefreshInterval - 2];
    const std::size_t afterRefresh = sizes[JpegCompressor::kDefaultRefreshInterval];
    EXPECT_LT(afterRefresh, beforeRefresh * 95 / 100);
}

TEST(MjpegFittedTables, CameraFramesOfEverySamplingAreCompressedAgain)
{
    constexpr int w = 180, h = 124;
    const auto source = picture(w, h, true, 7);
    struct Case {
        int subsampling;
        const char* name;
    };
    for (const Case c : {Case{TJSAMP_420, "4:2:0"}, Case{TJSAMP_422, "4:2:2"}, Case{TJSAMP_444, "4:4:4"},
                         Case{TJSAMP_GRAY, "grey"}, Case{TJSAMP_440, "4:4:0"}, Case{TJSAMP_411, "4:1:1"}}) {
        SCOPED_TRACE(c.name);
        const auto frame = recordertest::cameraJpegFrame(source.data(), w, h, c.subsampling, 95);
        ASSERT_TRUE(frame);
        const Decoded camera = decodeJpeg(frame->bytes(), frame->size, w, h);
        ASSERT_TRUE(camera.ok);

        EncoderSetup setup;
        Error error;
        auto encoder = createMjpegEncoder({PixelFormat::MJPEG, w, h, 40000}, 90, &setup, &error);
        ASSERT_TRUE(encoder) << error.text;
        ByteBuffer out;
        EncodedFrame result;
        for (int n = 0; n < 2; ++n) { // measured tables, then reused ones
            ASSERT_TRUE(encoder->encode(*frame, out, result));
            const Decoded again = decodeJpeg(result.data, result.size, w, h);
            ASSERT_TRUE(again.ok) << tjGetErrorStr();
            EXPECT_GT(psnr(again.bgr, camera.bgr), 30.0) << "frame " << n;
        }
    }
}

} // namespace
