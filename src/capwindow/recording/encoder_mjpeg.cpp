// Motion JPEG. RGB frames are compressed directly; YUV frames go to full-range 4:2:0 planes
// and are compressed from those, never through RGB; camera JPEG frames are decoded to their
// own planes and compressed again at the chosen quality. The compression itself is
// JpegCompressor's (tables fitted to the pictures); TurboJPEG decodes the camera's frames.
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/frame_planes.h"
#include "capwindow/recording/jpeg_compressor.h"
#include "capwindow/recording/tj_handle.h"

namespace capwindow {
namespace {

// hSamp and vSamp tell how many luma columns and rows share one chroma sample: 4:2:0 is {3, 2, 2},
// and grey has a single component.
struct Sampling {
    int components, hSamp, vSamp;
};

// Returns false for a layout not listed, and decodeToPlanes() then refuses the frame instead of
// guessing plane sizes.
bool samplingOf(int subsampling, Sampling* s)
{
    switch (subsampling) {
    case TJSAMP_444: *s = {3, 1, 1}; return true;
    case TJSAMP_422: *s = {3, 2, 1}; return true;
    case TJSAMP_420: *s = {3, 2, 2}; return true;
    case TJSAMP_GRAY: *s = {1, 1, 1}; return true;
    case TJSAMP_440: *s = {3, 1, 2}; return true;
    case TJSAMP_411: *s = {3, 4, 1}; return true;
    default: return false;
    }
}

// planes_ only points into planeBuffer_, and both are reused from frame to frame together with the
// decoder. One instance therefore handles one frame at a time.
class MjpegEncoder final : public Encoder {
public:
    MjpegEncoder(const VideoFormat& input, int quality) : input_(input), compressor_(quality) {}

    bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) override
    {
        if (frame.width != input_.width || frame.height != input_.height || frame.format != input_.format)
            return false;
        const int w = frame.width, h = frame.height;
        std::size_t size = 0;
        bool ok = false;
        switch (frame.format) {
        case PixelFormat::BGR24:
        case PixelFormat::RGB24: {
            FramePlanes p;
            if (!framePlanes(frame, &p))
                return false;
            // The flag gives the channel order, so RGB24 needs no swapped copy first.
            ok = compressor_.compressPacked(p.data[0], p.stride[0], w, h, frame.format == PixelFormat::BGR24, out, &size);
            break;
        }
        case PixelFormat::MJPEG:
            // The planes are compressed only if decoding filled them; after a failure they may
            // hold parts of another picture.
            ok = decodeToPlanes(frame) && compressor_.compressPlanes(planes_, w, h, out, &size);
            break;
        default: {
            // YUV input of each kind ends up as 4:2:0, whatever chroma resolution it came with.
            preparePlanes(w, h, {3, 2, 2});
            const I420Planes dst{planes(0), planes(1), planes(2), planes_.stride[0], planes_.stride[1]};
            if (!yuvToFullRangeI420(frame, dst))
                return false;
            padPlanes(w, h);
            ok = compressor_.compressPlanes(planes_, w, h, out, &size);
            break;
        }
        }
        if (!ok)
            return false;
        // The bytes lie in `out`, so the result lasts only as long as that buffer is left alone. A
        // JPEG picture depends on no other, so each one is a key frame.
        result = {out.data(), size, true};
        return true;
    }

    bool isReady() const { return compressor_.isReady(); }

private:
    // Casting const away is sound because the pointers come from planeBuffer_, which this object
    // owns and may write. Valid only after preparePlanes(), and null for the chroma of a grey
    // picture.
    std::uint8_t* planes(int i) { return const_cast<std::uint8_t*>(planes_.data[i]); }

    // Planes whose rows reach a whole number of 8-sample blocks, as the compressor reads them.
    void preparePlanes(int w, int h, Sampling s)
    {
        // Offsets are collected first and turned into pointers after the buffer is reserved,
        // because the base address is known only once the total size is.
        std::size_t offsets[3] = {0, 0, 0}, total = 0;
        for (int i = 0; i < s.components; ++i) {
            planes_.stride[i] = JpegCompressor::paddedPlaneWidth(i, w, s.hSamp);
            offsets[i] = total;
            total += static_cast<std::size_t>(planes_.stride[i]) *
                     static_cast<std::size_t>(JpegCompressor::planeHeight(i, h, s.vSamp));
        }
        std::uint8_t* base = planeBuffer_.reserve(total);
        for (int i = 0; i < 3; ++i)
            planes_.data[i] = i < s.components ? base + offsets[i] : nullptr;
        planes_.components = s.components;
        planes_.hSamp = s.hSamp;
        planes_.vSamp = s.vSamp;
    }

    // Fills each row from the picture's own width up to the stride. It has to run after the
    // samples are written and before compressing, which reads the full padded rows.
    void padPlanes(int w, int h)
    {
        for (int i = 0; i < planes_.components; ++i)
            padRows(planes(i), planes_.stride[i], JpegCompressor::planeWidth(i, w, planes_.hSamp), planes_.stride[i],
                    JpegCompressor::planeHeight(i, h, planes_.vSamp));
    }

    // Keeps the camera's own chroma layout, so the chroma is not resampled between decoding and
    // compressing.
    bool decodeToPlanes(const Frame& frame)
    {
        int w = 0, h = 0, subsampling = -1;
        Sampling s{};
        if (frame.size > frame.data.size() || !readJpegHeader(decoder_, frame.bytes(), frame.size, &w, &h, &subsampling))
            return false;
        // The planes are sized from the header, so it must agree with the frame before anything is
        // laid out.
        if (w != frame.width || h != frame.height || !samplingOf(subsampling, &s))
            return false;
        preparePlanes(w, h, s);
        unsigned char* dst[3] = {planes(0), planes(1), planes(2)};
        // The decoder gets the padded strides, so it writes rows at the spacing the compressor
        // reads later.
        if (tjDecompressToYUVPlanes(decoder_.get(), frame.bytes(), static_cast<unsigned long>(frame.size), dst, w,
                                    planes_.stride, h, 0) != 0)
            return false;
        padPlanes(w, h);
        return true;
    }

    VideoFormat input_;
    JpegCompressor compressor_;
    TjHandle decoder_;
    ByteBuffer planeBuffer_;
    JpegCompressor::Planes planes_;
};

} // namespace

// The constructor cannot report failure, so readiness is checked here, before the stream is
// described in `setup`.
std::unique_ptr<Encoder> createMjpegEncoder(const VideoFormat& input, int quality, EncoderSetup* setup,
                                            Error* error)
{
    auto encoder = std::make_unique<MjpegEncoder>(input, quality);
    if (!encoder->isReady()) {
        if (error)
            *error = {.text = "JPEG compressor unavailable"};
        return nullptr;
    }
    describeMjpegStream(input, setup);
    return encoder;
}

} // namespace capwindow
