// FFV1 (lossless) and MPEG-4 part 2 through libavcodec. One encoder instance per recording:
// MPEG-4 frames depend on earlier ones, so these codecs are not frame-parallel.
#include "capwindow/media/av_handles.h"
#include "capwindow/media/av_pixel_format.h"
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/frame_planes.h"
#include "capwindow/recording/tj_handle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace capwindow {
namespace {

// What the scaler reads: a camera's JPEG frames are decoded to BGR first.
AVPixelFormat sourceFormat(PixelFormat format)
{
    return format == PixelFormat::MJPEG ? AV_PIX_FMT_BGR24 : avPixelFormat(format);
}

AVPixelFormat encoderFormat(Codec codec, PixelFormat input)
{
    if (codec == Codec::Mpeg4)
        return AV_PIX_FMT_YUV420P;
    switch (input) {
    case PixelFormat::BGR24:
    case PixelFormat::RGB24:
    case PixelFormat::MJPEG: return AV_PIX_FMT_0RGB32; // lossless RGB
    case PixelFormat::YUYV: return AV_PIX_FMT_YUV422P;
    default: return AV_PIX_FMT_YUV420P;
    }
}

class LibavEncoder final : public Encoder {
public:
    bool open(Codec codec, const CompressionSettings& settings, const VideoFormat& input, std::uint32_t usPerFrame,
              Error* error)
    {
        input_ = input;
        const AVCodec* c = avcodec_find_encoder(codec == Codec::Ffv1 ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_MPEG4);
        if (!c)
            return failWith(error, "codec not available in libavcodec");
        context_.reset(avcodec_alloc_context3(c));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!context_ || !frame_ || !packet_)
            return failWith(error, "out of memory");
        AVCodecContext* ctx = context_.get();
        ctx->width = input.width;
        ctx->height = input.height;
        ctx->pix_fmt = encoderFormat(codec, input.format);
        // MPEG-4 allows time-base denominators up to 65535 only; the nearest such fraction.
        av_reduce(&ctx->time_base.num, &ctx->time_base.den, std::max<std::uint32_t>(usPerFrame, 1), 1000000, 65535);
        ctx->framerate = AVRational{ctx->time_base.den, ctx->time_base.num};
        ctx->gop_size = std::max(settings.keyFrameInterval, 1);
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        if (codec == Codec::Mpeg4) {
            const int q = 2 + (100 - std::clamp(settings.quality, 1, 100)) * 29 / 99;
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = FF_QP2LAMBDA * q;
            ctx->codec_tag = fourcc("FMP4");
        }
        if (avcodec_open2(ctx, c, nullptr) < 0)
            return failWith(error, "the codec refused the picture format");
        frame_->format = ctx->pix_fmt;
        frame_->width = input.width;
        frame_->height = input.height;
        if (av_frame_get_buffer(frame_.get(), 0) < 0)
            return failWith(error, "out of memory");
        sws_.reset(sws_getContext(input.width, input.height, sourceFormat(input.format), input.width, input.height,
                                  ctx->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws_)
            return failWith(error, "unsupported input format");
        return true;
    }

    const AVCodecContext* context() const { return context_.get(); }

    bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) override
    {
        if (frame.width != input_.width || frame.height != input_.height || frame.format != input_.format)
            return false;
        const std::uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
        int srcStride[4] = {0, 0, 0, 0};
        if (frame.format == PixelFormat::MJPEG) {
            if (!decodeJpeg(frame))
                return false;
            src[0] = bgr_.data();
            srcStride[0] = frame.width * 3;
        } else {
            FramePlanes p;
            if (!framePlanes(frame, &p))
                return false;
            for (int i = 0; i < 3; ++i) {
                src[i] = p.data[i];
                srcStride[i] = p.stride[i];
            }
        }
        if (av_frame_make_writable(frame_.get()) < 0)
            return false;
        sws_scale(sws_.get(), src, srcStride, 0, frame.height, frame_->data, frame_->linesize);
        frame_->pts = pts_++;
        if (context_->flags & AV_CODEC_FLAG_QSCALE)
            frame_->quality = context_->global_quality;
        if (avcodec_send_frame(context_.get(), frame_.get()) < 0)
            return false;
        const int rc = avcodec_receive_packet(context_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN)) {
            result = {nullptr, 0, false};
            return true;
        }
        if (rc < 0)
            return false;
        std::uint8_t* dst = out.reserve(static_cast<std::size_t>(packet_->size));
        std::memcpy(dst, packet_->data, static_cast<std::size_t>(packet_->size));
        result = {dst, static_cast<std::size_t>(packet_->size), (packet_->flags & AV_PKT_FLAG_KEY) != 0};
        av_packet_unref(packet_.get());
        return true;
    }

private:
    static bool failWith(Error* error, const char* text)
    {
        if (error)
            *error = {.text = text};
        return false;
    }

    bool decodeJpeg(const Frame& frame)
    {
        int w = 0, h = 0, subsampling = 0;
        if (!readJpegHeader(decoder_, frame.bytes(), frame.size, &w, &h, &subsampling) || w != frame.width ||
            h != frame.height)
            return false;
        bgr_.resize(static_cast<std::size_t>(w) * h * 3 + kFrameReadSlack); // the scaler reads past the end
        return tjDecompress2(decoder_.get(), frame.bytes(), static_cast<unsigned long>(frame.size), bgr_.data(), w,
                             w * 3, h, TJPF_BGR, 0) == 0;
    }

    VideoFormat input_;
    CodecContextPtr context_;
    AvFramePtr frame_;
    AvPacketPtr packet_;
    SwsContextPtr sws_;
    TjHandle decoder_;
    std::vector<std::uint8_t> bgr_;
    std::int64_t pts_ = 0;
};

} // namespace

std::unique_ptr<Encoder> createLibavEncoder(Codec codec, const CompressionSettings& settings, const VideoFormat& input,
                                            std::uint32_t microSecPerFrame, EncoderSetup* setup, Error* error)
{
    auto encoder = std::make_unique<LibavEncoder>();
    if (!encoder->open(codec, settings, input, microSecPerFrame, error))
        return nullptr;
    const AVCodecContext* ctx = encoder->context();
    const std::uint32_t tag = codec == Codec::Ffv1 ? fourcc("FFV1") : fourcc("FMP4");
    setup->stream.handler = tag;
    setup->stream.compression = tag;
    setup->stream.bitCount = codec == Codec::Ffv1 && ctx->pix_fmt == AV_PIX_FMT_0RGB32 ? 32 : 24;
    setup->stream.sizeImage = static_cast<std::uint32_t>(input.width) * static_cast<std::uint32_t>(input.height) * 3;
    setup->stream.compressedChunks = true;
    setup->stream.extradata.assign(ctx->extradata, ctx->extradata + (ctx->extradata ? ctx->extradata_size : 0));
    setup->frameParallel = false;
    return encoder;
}

} // namespace capwindow
