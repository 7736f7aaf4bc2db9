// Re-encoding an H.264 camera: each access unit is decoded in order (libavcodec), and the
// picture goes to the encoder of the chosen codec as a YU12 frame.
#include "capwindow/media/h264_decoder.h"
#include "capwindow/recording/encoder.h"

namespace capwindow {
namespace {

class H264DecodingEncoder final : public Encoder {
public:
    H264DecodingEncoder(const VideoFormat& decoded, std::unique_ptr<Encoder> inner)
        : decoded_(decoded), inner_(std::move(inner))
    {
    }

    bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) override
    {
        if (frame.format != PixelFormat::H264)
            return false;
        MutableFramePtr picture;
        // Nothing before the first IDR, nor from a damaged access unit: counted as lost.
        if (!decoder_.decode(frame, PixelFormat::YU12, pool_, &picture) || picture->width != decoded_.width ||
            picture->height != decoded_.height)
            return false;
        // The encoders of decoded formats write into `out`, never point into the picture
        // (which goes back to the pool when the next one replaces it).
        picture_ = std::move(picture);
        return inner_->encode(*picture_, out, result);
    }

private:
    VideoFormat decoded_;
    std::unique_ptr<Encoder> inner_;
    H264Decoder decoder_;
    FramePool pool_{2};
    MutableFramePtr picture_;
};

} // namespace

std::unique_ptr<Encoder> createH264DecodingEncoder(const CompressionSettings& settings, const VideoFormat& input,
                                                   std::uint32_t microSecPerFrame, EncoderSetup* setup,
                                                   Error* error)
{
    VideoFormat decoded = input;
    decoded.format = PixelFormat::YU12;
    std::unique_ptr<Encoder> inner;
    switch (settings.codec) {
    case Codec::Mjpeg: inner = createMjpegEncoder(decoded, settings.quality, setup, error); break;
    case Codec::Uncompressed: inner = createUncompressedEncoder(decoded, setup, error); break;
    case Codec::Ffv1:
    case Codec::Mpeg4:
    case Codec::H264: inner = createLibavEncoder(settings.codec, settings, decoded, microSecPerFrame, setup, error); break;
    case Codec::MjpegCopy:
    case Codec::H264Copy:
        if (error)
            *error = {.text = "a copying codec cannot take decoded pictures"};
        break;
    }
    if (!inner)
        return nullptr;
    if (settings.timestamp)
        inner = withTimestamp(std::move(inner), decoded, settings.timestampCorner);
    setup->frameParallel = false; // one decoder sees every access unit, in order
    return std::make_unique<H264DecodingEncoder>(decoded, std::move(inner));
}

} // namespace capwindow
