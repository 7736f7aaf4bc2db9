// Motion JPEG through libjpeg-turbo. RGB frames are compressed directly; YUV frames go to
// full-range 4:2:0 planes and are compressed from those, never through RGB; camera JPEG
// frames are decoded to their own planes and compressed again at the chosen quality.
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/frame_planes.h"
#include "capwindow/recording/tj_handle.h"

#include <algorithm>

namespace capwindow {
namespace {

class MjpegEncoder final : public Encoder {
public:
    MjpegEncoder(const VideoFormat& input, int quality, TjHandle compressor)
        : input_(input), quality_(std::clamp(quality, 1, 100)), compressor_(std::move(compressor))
    {
    }

    bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) override
    {
        if (frame.width != input_.width || frame.height != input_.height || frame.format != input_.format)
            return false;
        const int w = frame.width, h = frame.height;
        unsigned long capacity = tjBufSize(w, h, TJSAMP_444);
        unsigned char* dst = out.reserve(capacity);
        unsigned long size = capacity;
        constexpr int flags = TJFLAG_NOREALLOC;
        int rc = -1;
        switch (frame.format) {
        case PixelFormat::BGR24:
        case PixelFormat::RGB24: {
            FramePlanes p;
            if (!framePlanes(frame, &p))
                return false;
            rc = tjCompress2(compressor_.get(), p.data[0], w, p.stride[0], h,
                             frame.format == PixelFormat::BGR24 ? TJPF_BGR : TJPF_RGB, &dst, &size, TJSAMP_420,
                             quality_, flags);
            break;
        }
        case PixelFormat::MJPEG:
            if (!decodeToPlanes(frame))
                return false;
            rc = compressPlanes(w, h, subsampling_, &dst, &size, flags);
            break;
        default: {
            preparePlanes(w, h, TJSAMP_420);
            const I420Planes planes{planes_[0], planes_[1], planes_[2], strides_[0], strides_[1]};
            if (!yuvToFullRangeI420(frame, planes))
                return false;
            rc = compressPlanes(w, h, TJSAMP_420, &dst, &size, flags);
            break;
        }
        }
        if (rc != 0)
            return false;
        result = {dst, size, true};
        return true;
    }

private:
    void preparePlanes(int w, int h, int subsampling)
    {
        std::size_t offsets[3] = {0, 0, 0}, total = 0;
        const int planes = subsampling == TJSAMP_GRAY ? 1 : 3;
        for (int i = 0; i < planes; ++i) {
            strides_[i] = tjPlaneWidth(i, w, subsampling);
            offsets[i] = total;
            total += static_cast<std::size_t>(strides_[i]) * static_cast<std::size_t>(tjPlaneHeight(i, h, subsampling));
        }
        std::uint8_t* base = planeBuffer_.reserve(total);
        for (int i = 0; i < 3; ++i)
            planes_[i] = i < planes ? base + offsets[i] : nullptr;
    }

    int compressPlanes(int w, int h, int subsampling, unsigned char** dst, unsigned long* size, int flags)
    {
        const unsigned char* src[3] = {planes_[0], planes_[1], planes_[2]};
        return tjCompressFromYUVPlanes(compressor_.get(), src, w, strides_, h, subsampling, dst, size, quality_, flags);
    }

    bool decodeToPlanes(const Frame& frame)
    {
        int w = 0, h = 0;
        if (frame.size > frame.data.size() || !readJpegHeader(decoder_, frame.bytes(), frame.size, &w, &h, &subsampling_))
            return false;
        if (w != frame.width || h != frame.height || subsampling_ < 0)
            return false;
        preparePlanes(w, h, subsampling_);
        return tjDecompressToYUVPlanes(decoder_.get(), frame.bytes(), static_cast<unsigned long>(frame.size),
                                       planes_, w, strides_, h, 0) == 0;
    }

    VideoFormat input_;
    int quality_;
    TjHandle compressor_;
    TjHandle decoder_;
    ByteBuffer planeBuffer_;
    unsigned char* planes_[3] = {nullptr, nullptr, nullptr};
    int strides_[3] = {0, 0, 0};
    int subsampling_ = TJSAMP_420;
};

} // namespace

std::unique_ptr<Encoder> createMjpegEncoder(const VideoFormat& input, int quality, EncoderSetup* setup,
                                            std::string* error)
{
    TjHandle compressor(tjInitCompress());
    if (!compressor) {
        if (error)
            *error = "JPEG compressor unavailable";
        return nullptr;
    }
    setup->stream.handler = fourcc("MJPG");
    setup->stream.compression = fourcc("MJPG");
    setup->stream.bitCount = 24;
    setup->stream.sizeImage = static_cast<std::uint32_t>(input.width) * static_cast<std::uint32_t>(input.height) * 3;
    setup->stream.compressedChunks = true;
    setup->frameParallel = true;
    return std::make_unique<MjpegEncoder>(input, quality, std::move(compressor));
}

} // namespace capwindow
