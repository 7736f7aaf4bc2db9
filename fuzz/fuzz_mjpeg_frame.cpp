// A camera's MJPEG frame on every path it takes: the driver's plausibility check, the preview
// and encoder conversions, and the recorder's copy and re-encode encoders. The first bytes
// choose the stream size and how the frame's buffer is laid out; the rest are the JPEG bytes.
// Nothing may crash or read outside the frame, and a frame an encoder accepts must be one a
// player can decode.
#include "capwindow/drivers/driver.h"
#include "capwindow/media/frame.h"
#include "capwindow/media/frame_convert.h"
#include "capwindow/recording/encoder.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxSide = 48; // small pictures keep each run fast; the parsing is the same

void fail(const char* what)
{
    std::fprintf(stderr, "mjpeg frame: %s\n", what);
    std::abort();
}

// True when the bytes decode without warnings to a picture of the given size.
bool decodesCleanly(const std::uint8_t* data, std::size_t size, int width, int height)
{
    tjhandle decoder = tjInitDecompress();
    if (!decoder)
        fail("no JPEG decoder");
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(decoder, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                                  &colorspace) == 0 &&
              w == width && h == height;
    if (ok) {
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
        ok = tjDecompress2(decoder, data, static_cast<unsigned long>(size), bgr.data(), w, w * 3, h, TJPF_BGR, 0) ==
             0;
    }
    tjDestroy(decoder);
    return ok;
}

// A whole JPEG image of the given size, as a working camera sends it.
const std::vector<std::uint8_t>& goodJpeg(int width, int height)
{
    static std::map<std::pair<int, int>, std::vector<std::uint8_t>> made;
    auto& jpeg = made[{width, height}];
    if (!jpeg.empty())
        return jpeg;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = static_cast<std::uint8_t>(i * 7);
    tjhandle compressor = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (!compressor ||
        tjCompress2(compressor, bgr.data(), width, width * 3, height, TJPF_BGR, &out, &size, TJSAMP_420, 75, 0) != 0)
        fail("cannot make a reference JPEG");
    jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(compressor);
    return jpeg;
}

// Runs the frame through one encoder twice (the second time with its buffers already grown).
// Returns whether it was accepted; an accepted frame's chunk must be sound.
bool encodeChecked(capwindow::Encoder& encoder, const capwindow::Frame& frame, bool copies)
{
    bool accepted = false;
    for (int pass = 0; pass < 2; ++pass) {
        capwindow::ByteBuffer out;
        capwindow::EncodedFrame result;
        const bool ok = encoder.encode(frame, out, result);
        if (pass == 1 && ok != accepted)
            fail("encoder changed its mind about the same frame");
        accepted = ok;
        if (!ok)
            continue;
        if (!result.data || result.size == 0)
            fail("accepted frame with no data");
        if (copies && (result.data != frame.bytes() || result.size != frame.size))
            fail("copy encoder did not store the frame as it came");
        if (!copies && !decodesCleanly(result.data, result.size, frame.width, frame.height))
            fail("encoder produced a JPEG that does not decode");
    }
    return accepted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace capwindow;
    if (size < 3)
        return 0;
    const int width = data[0] % kMaxSide + 1;
    const int height = data[1] % kMaxSide + 1;
    const std::uint8_t layout = data[2] % 3;
    const std::uint8_t* jpeg = data + 3;
    const std::size_t jpegBytes = size - 3;

    // The frame as a driver hands it out: the bytes used, in a buffer that may be larger
    // (pooled), or, from a broken driver, a used size larger than the buffer.
    Frame frame;
    frame.format = PixelFormat::MJPEG;
    frame.width = width;
    frame.height = height;
    frame.data.assign(jpeg, jpeg + jpegBytes);
    frame.size = jpegBytes;
    if (layout == 1)
        frame.data.resize(jpegBytes + 64, 0xAB);
    const bool overstated = layout == 2;
    if (overstated)
        frame.size = jpegBytes + 1 + (jpegBytes % 7) * 1000;

    if (!overstated)
        (void)isPlausibleJpeg(frame.bytes(), frame.size, width, height);

    FrameConverter converter;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    const bool bgrOk = converter.toBgr24(frame, bgr.data(), width * 3);
    std::vector<std::uint8_t> i420;
    const bool i420Ok = converter.toI420(frame, i420);
    if (bgrOk != i420Ok)
        fail("the preview and the encoders disagree about a frame");
    if (bgrOk && !decodesCleanly(frame.bytes(), frame.size, width, height))
        fail("a damaged frame was converted as if whole");

    VideoFormat input;
    input.format = PixelFormat::MJPEG;
    input.width = width;
    input.height = height;

    EncoderSetup copySetup;
    capwindow::Error error;
    auto copy = createMjpegCopyEncoder(input, &copySetup, &error);
    if (!copy)
        fail("copy encoder refused an MJPEG stream");
    const bool copied = encodeChecked(*copy, frame, true);
    if (copied && !isPlausibleJpeg(frame.bytes(), frame.size, width, height))
        fail("the copy encoder stored a frame the camera driver would have refused");

    EncoderSetup mjpegSetup;
    auto mjpeg = createMjpegEncoder(input, 75, &mjpegSetup, &error);
    if (!mjpeg)
        fail("JPEG encoder unavailable");
    const bool reencoded = encodeChecked(*mjpeg, frame, false);

    if (overstated && (bgrOk || copied || reencoded))
        fail("a frame claiming more bytes than its buffer holds was used");

    // Whatever came before, the next whole frame of the stream is used on every path: one
    // damaged frame must not cost the frames after it.
    Frame good = frame;
    good.data = goodJpeg(width, height);
    good.size = good.data.size();
    if (!isPlausibleJpeg(good.bytes(), good.size, width, height))
        fail("a whole frame was refused by the driver's check after a bad one");
    if (!converter.toBgr24(good, bgr.data(), width * 3) || !converter.toI420(good, i420))
        fail("a whole frame could not be converted after a bad one");
    if (!encodeChecked(*copy, good, true))
        fail("the copy encoder refused a whole frame after a bad one");
    if (!encodeChecked(*mjpeg, good, false))
        fail("the JPEG encoder refused a whole frame after a bad one");
    return 0;
}
