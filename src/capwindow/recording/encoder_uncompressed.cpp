// Uncompressed 24-bit DIB: bottom-up BGR rows, each padded to four bytes, as AVI readers expect.
#include "capwindow/media/av_pixel_format.h"
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/frame_planes.h"
#include "capwindow/recording/tj_handle.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>

namespace capwindow {
namespace {

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Packed RGB and JPEG are written from the start of the image, while YUV goes through the scaler
// starting at the bottom row; each route ends with the same bottom-up layout. The decoder and
// scaler are kept between frames.
class UncompressedEncoder final : public Encoder {
public:
    // Rounds a row up to a multiple of four bytes: a width of 642 needs 1926 bytes, and (1926 + 3)
    // & ~3 gives 1928.
    explicit UncompressedEncoder(const VideoFormat& input)
        : input_(input), rowBytes_((static_cast<std::size_t>(input.width) * 3 + 3) & ~std::size_t(3))
    {
    }

    // Includes the row padding. The buffer, the chunk and the stream's sizeImage all use this
    // number, so they cannot disagree.
    std::size_t imageBytes() const { return rowBytes_ * static_cast<std::size_t>(input_.height); }

    bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) override
    {
        // The output is sized from input_, so a larger frame would run past its end.
        if (frame.width != input_.width || frame.height != input_.height || frame.format != input_.format)
            return false;
        std::uint8_t* dst = out.reserve(imageBytes());
        const int w = frame.width, h = frame.height;
        // Row 0 of the file is the bottom row of the picture.
        std::uint8_t* bottomRow = dst + rowBytes_ * static_cast<std::size_t>(h - 1);
        bool ok = false;
        switch (frame.format) {
        case PixelFormat::BGR24:
        case PixelFormat::RGB24: ok = packed(frame, dst); break;
        case PixelFormat::MJPEG: ok = decodeJpeg(frame, dst); break;
        default: ok = scale(frame, bottomRow); break;
        }
        if (!ok)
            return false;
        // Clears the one to three filler bytes at the end of each row, so that nothing left in the
        // buffer reaches the file. A width of 642 leaves two bytes per row; a width of 640 fills
        // its 1920 bytes and skips this.
        if (rowBytes_ != static_cast<std::size_t>(w) * 3) {
            for (int y = 0; y < h; ++y)
                std::memset(dst + rowBytes_ * static_cast<std::size_t>(y) + static_cast<std::size_t>(w) * 3, 0,
                            rowBytes_ - static_cast<std::size_t>(w) * 3);
        }
        // Each picture is stored complete, so each one can be decoded on its own.
        result = {dst, imageBytes(), true};
        return true;
    }

private:
    bool packed(const Frame& frame, std::uint8_t* dst)
    {
        FramePlanes p;
        if (!framePlanes(frame, &p))
            return false;
        const int w = frame.width, h = frame.height;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = p.data[0] + static_cast<std::size_t>(p.stride[0]) * y;
            // Turns the picture over: with 480 rows, source row 0 lands in file row 479.
            std::uint8_t* row = dst + rowBytes_ * static_cast<std::size_t>(h - 1 - y);
            if (frame.format == PixelFormat::BGR24) {
                std::memcpy(row, src, static_cast<std::size_t>(w) * 3);
            } else {
                // RGB to BGR: the first and third bytes of each pixel trade places.
                for (int x = 0; x < w; ++x) {
                    row[3 * x] = src[3 * x + 2];
                    row[3 * x + 1] = src[3 * x + 1];
                    row[3 * x + 2] = src[3 * x];
                }
            }
        }
        return true;
    }

    bool decodeJpeg(const Frame& frame, std::uint8_t* dst)
    {
        int w = 0, h = 0, subsampling = 0;
        // The decoder writes as many rows as the header asks for, so the header's size must match
        // the buffer laid out for the frame.
        if (!readJpegHeader(decoder_, frame.bytes(), frame.size, &w, &h, &subsampling) || w != frame.width ||
            h != frame.height)
            return false;
        // TJFLAG_BOTTOMUP makes the decoder turn the rows over itself, and the pitch leaves room
        // for the row padding.
        return tjDecompress2(decoder_.get(), frame.bytes(), static_cast<unsigned long>(frame.size), dst, w,
                             static_cast<int>(rowBytes_), h, TJPF_BGR, TJFLAG_BOTTOMUP) == 0;
    }

    bool scale(const Frame& frame, std::uint8_t* bottomRow)
    {
        FramePlanes p;
        if (!framePlanes(frame, &p))
            return false;
        // Built at the first YUV frame and kept. encode() admits a single size and format, so the
        // scaler fits the later frames too.
        if (!sws_) {
            sws_.reset(sws_getContext(frame.width, frame.height, avPixelFormat(frame.format), frame.width, frame.height,
                                      AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!sws_)
                return false;
            const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
            // Reads the source as limited-range BT.601 and writes full-range BGR. Brightness 0 and
            // 1 << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point, leave the
            // picture otherwise unchanged.
            sws_setColorspaceDetails(sws_.get(), coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        }
        // A negative stride from the bottom row writes the picture bottom-up in one pass.
        std::uint8_t* dstPlanes[4] = {bottomRow, nullptr, nullptr, nullptr};
        int dstStrides[4] = {-static_cast<int>(rowBytes_), 0, 0, 0};
        const std::uint8_t* srcPlanes[4] = {p.data[0], p.data[1], p.data[2], nullptr};
        int srcStrides[4] = {p.stride[0], p.stride[1], p.stride[2], 0};
        // sws_scale() returns the number of rows written, so anything but the full height counts
        // as failure.
        return sws_scale(sws_.get(), srcPlanes, srcStrides, 0, frame.height, dstPlanes, dstStrides) == frame.height;
    }

    VideoFormat input_;
    std::size_t rowBytes_;
    TjHandle decoder_;
    std::unique_ptr<SwsContext, SwsDeleter> sws_;
};

} // namespace

std::unique_ptr<Encoder> createUncompressedEncoder(const VideoFormat& input, EncoderSetup* setup, Error* error)
{
    // MJPEG is exempt because TurboJPEG decodes it; the other formats need a libavutil equivalent.
    if (input.format != PixelFormat::MJPEG && avPixelFormat(input.format) == AV_PIX_FMT_NONE) {
        if (error)
            *error = {.text = "unsupported input format"};
        return nullptr;
    }
    auto encoder = std::make_unique<UncompressedEncoder>(input);
    setup->stream.handler = 0;
    setup->stream.compression = 0; // BI_RGB
    setup->stream.bitCount = 24;
    // For 642x480 this is 1928 * 480 = 925440 bytes.
    setup->stream.sizeImage = static_cast<std::uint32_t>(encoder->imageBytes());
    setup->stream.compressedChunks = false;
    // No picture needs data from an earlier one, so frames need not be encoded in sequence.
    setup->frameParallel = true;
    return encoder;
}

} // namespace capwindow
