// FFV1 (lossless), MPEG-4 part 2 and H.264 through libavcodec. One encoder instance per
// recording: MPEG-4 and H.264 frames depend on earlier ones, so these codecs are not
// frame-parallel, and each recording's first frame is a key frame.
#include "capwindow/media/av_handles.h"
#include "capwindow/media/av_pixel_format.h"
#include "capwindow/media/log.h"
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/h264_encoding.h"
#include "capwindow/recording/frame_planes.h"
#include "capwindow/recording/tj_handle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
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
    // Must match decodeJpeg(), which unpacks camera JPEG into packed BGR. The scaler is set up
    // once with this format, so the two have to change together.
    return format == PixelFormat::MJPEG ? AV_PIX_FMT_BGR24 : avPixelFormat(format);
}

// The picture format for FFV1 and MPEG-4; H.264 gets its format in openH264(). FFV1 keeps RGB
// sources as RGB and YUYV as planar 4:2:2, so no chroma is averaged away on the way to a lossless
// file.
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

struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// Each frame is unpacked if it is JPEG, converted by sws_ into frame_, uploaded to hwFrame_ when
// the codec works on device surfaces, and copied from packet_ into the caller's buffer. open()
// must have succeeded before encode() or context() is used.
class LibavEncoder final : public Encoder {
public:
    bool open(Codec codec, const CompressionSettings& settings, const VideoFormat& input, std::uint32_t usPerFrame,
              Error* error)
    {
        // Stored first because newContext() and openH264() take the picture size from it.
        input_ = input;
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_)
            return failWith(error, "out of memory");
        if (codec == Codec::H264) {
            if (!openH264(settings, usPerFrame, error))
                return false;
        } else {
            const AVCodec* c = avcodec_find_encoder(codec == Codec::Ffv1 ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_MPEG4);
            if (!c)
                return failWith(error, "codec not available in libavcodec");
            if (!newContext(c, usPerFrame))
                return failWith(error, "out of memory");
            AVCodecContext* ctx = context_.get();
            ctx->pix_fmt = encoderFormat(codec, input.format);
            // A key frame distance of 1 makes each frame a key frame; zero and negative settings
            // are raised to that.
            ctx->gop_size = std::max(settings.keyFrameInterval, 1);
            // Without B-frames, packets leave in the order the pictures came in, which suits the
            // single packet fetched per encode() call.
            ctx->max_b_frames = 0;
            ctx->thread_count = 1;
            if (codec == Codec::Mpeg4) {
                // Maps quality 100..1 onto quantiser 2..31, where a lower quantiser means a finer
                // picture. Quality 50 gives 2 + 50 * 29 / 99 = 2 + 14 = 16 in integer arithmetic.
                const int q = 2 + (100 - std::clamp(settings.quality, 1, 100)) * 29 / 99;
                // Selects a constant quantiser instead of a target bit rate. libavcodec expects
                // the value in lambda units, hence the FF_QP2LAMBDA factor.
                ctx->flags |= AV_CODEC_FLAG_QSCALE;
                ctx->global_quality = FF_QP2LAMBDA * q;
                ctx->codec_tag = fourcc("FMP4");
            }
            if (avcodec_open2(ctx, c, nullptr) < 0)
                return failWith(error, "the codec refused the picture format");
        }
        // Has to come after the codec is open, since openH264() decides whether surfaces are used.
        // With surfaces, frame_ holds the software layout that gets uploaded; otherwise it holds
        // what the codec reads directly.
        frame_->format = hwFrames_ ? softwareFormat_ : context_->pix_fmt;
        frame_->width = input.width;
        frame_->height = input.height;
        if (av_frame_get_buffer(frame_.get(), 0) < 0)
            return failWith(error, "out of memory");
        // Both sides have the same size, so this converts the pixel layout and, where the formats
        // differ in it, the chroma resolution.
        sws_.reset(sws_getContext(input.width, input.height, sourceFormat(input.format), input.width, input.height,
                                  AVPixelFormat(frame_->format), SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws_)
            return failWith(error, "unsupported input format");
        return true;
    }

    const AVCodecContext* context() const { return context_.get(); }

    bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) override
    {
        // The scaler and the codec were set up for one size and layout, so a frame that differs in
        // either is refused before its planes are read.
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
        // The codec may still hold a reference to the buffer of the previous picture. This gives
        // frame_ a buffer of its own in that case, so that converting the new picture does not
        // overwrite one still in use.
        if (av_frame_make_writable(frame_.get()) < 0)
            return false;
        sws_scale(sws_.get(), src, srcStride, 0, frame.height, frame_->data, frame_->linesize);
        // Counts pictures in units of the time base, which is one frame long. A frame refused
        // above uses up no number, so the pts stay consecutive across it.
        frame_->pts = pts_++;
        // In constant-quantiser mode the quality is also read from each picture, so the context's
        // value is repeated here.
        if (context_->flags & AV_CODEC_FLAG_QSCALE)
            frame_->quality = context_->global_quality;
        if (!send())
            return false;
        const int rc = avcodec_receive_packet(context_.get(), packet_.get());
        // The codec accepted the picture but has no packet to give yet. That is success with an
        // empty result, so callers must expect null data and size 0.
        if (rc == AVERROR(EAGAIN)) {
            result = {nullptr, 0, false};
            return true;
        }
        if (rc < 0)
            return false;
        // The packet's memory belongs to libavcodec and is given up below, so the bytes are copied
        // and the result points into `out`.
        std::uint8_t* dst = out.reserve(static_cast<std::size_t>(packet_->size));
        std::memcpy(dst, packet_->data, static_cast<std::size_t>(packet_->size));
        result = {dst, static_cast<std::size_t>(packet_->size), (packet_->flags & AV_PKT_FLAG_KEY) != 0};
        av_packet_unref(packet_.get());
        return true;
    }

private:
    // Replaces any context from an earlier attempt. A frame time of 0 is raised to 1 microsecond
    // to keep the time base valid; 40000 microseconds reduce to 1/25.
    bool newContext(const AVCodec* codec, std::uint32_t usPerFrame)
    {
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_)
            return false;
        AVCodecContext* ctx = context_.get();
        ctx->width = input_.width;
        ctx->height = input_.height;
        // MPEG-4 allows time-base denominators up to 65535 only; the nearest such fraction.
        av_reduce(&ctx->time_base.num, &ctx->time_base.den, std::max<std::uint32_t>(usPerFrame, 1), 1000000, 65535);
        // The frame rate is the inverse of the time base, so 1/25 gives 25 frames per second.
        ctx->framerate = AVRational{ctx->time_base.den, ctx->time_base.num};
        return true;
    }

    // The hardware encoder when one works here and takes this picture, else x264.
    bool openH264(const CompressionSettings& settings, std::uint32_t usPerFrame, Error* error)
    {
        // The first pass accepts whichever encoder h264EncoderFor() picks, and the second asks for
        // software only. Each pass starts from a fresh context, because a refused one already
        // carries settings for the other encoder.
        for (const bool softwareOnly : {false, true}) {
            const AVCodec* codec = h264EncoderFor(settings, softwareOnly);
            if (!codec)
                return failWith(error, "libavcodec has no H.264 encoder");
            // Surfaces left from a refused encoder would make open() and send() take the upload
            // path for an encoder that does not use them.
            hwFrames_.reset();
            if (!newContext(codec, usPerFrame))
                return failWith(error, "out of memory");
            AVDictionary* options = nullptr;
            H264Plan plan;
            std::string why;
            const bool planned = configureH264(settings, context_.get(), &options, &plan, &why);
            // Owns the options from here on, so they are freed on the paths where configuring
            // failed as well.
            std::unique_ptr<AVDictionary, DictionaryDeleter> keep(options);
            hwFrames_.reset(plan.hwFrames);
            if (planned) {
                softwareFormat_ = AVPixelFormat(plan.softwareFormat);
                // avcodec_open2() frees the dictionary it is given and hands back another with the
                // options it did not recognise. Ownership is let go before the call and taken up
                // again after it, or the old pointer would be freed twice.
                AVDictionary* given = keep.release();
                const int rc = avcodec_open2(context_.get(), codec, &given);
                keep.reset(given);
                if (rc >= 0)
                    return true;
                why = "it did not open";
            }
            // A second pass would only try x264 again, so its refusal is final.
            if (std::string(codec->name) == "libx264")
                return failWith(error, ("x264 refused the picture: " + why).c_str());
            qCInfo(lcEncoder).noquote() << "H.264:" << codec->name << "refused" << input_.width << "x" << input_.height
                                        << "(" << QString::fromStdString(why) << "); x264 in software";
        }
        return failWith(error, "x264 refused the picture");
    }

    // Hands the converted picture to the codec, through a device surface for hardware that
    // needs one.
    bool send()
    {
        // Without device surfaces the codec reads frame_ itself.
        if (!hwFrames_)
            return avcodec_send_frame(context_.get(), frame_.get()) >= 0;
        if (!hwFrame_)
            hwFrame_.reset(av_frame_alloc());
        if (!hwFrame_)
            return false;
        // Gives back the surface of the previous picture while keeping the AVFrame for reuse; the
        // codec holds its own reference for as long as it needs the surface.
        av_frame_unref(hwFrame_.get());
        if (av_hwframe_get_buffer(hwFrames_.get(), hwFrame_.get(), 0) < 0 ||
            av_hwframe_transfer_data(hwFrame_.get(), frame_.get(), 0) < 0)
            return false;
        // The upload moves pixels only, so the timestamp has to be carried over by hand.
        hwFrame_->pts = frame_->pts;
        return avcodec_send_frame(context_.get(), hwFrame_.get()) >= 0;
    }

    static bool failWith(Error* error, const char* text)
    {
        if (error)
            *error = {.text = text};
        return false;
    }

    // The header is checked against the frame before bgr_ is sized from it. Rows are packed
    // without padding, w * 3 bytes each, which is the stride encode() passes to the scaler.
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
    BufferRefPtr hwFrames_; // device surfaces, for VAAPI
    AVPixelFormat softwareFormat_ = AV_PIX_FMT_NONE;          // what is uploaded to them
    AvFramePtr hwFrame_;
    AvFramePtr frame_;
    AvPacketPtr packet_;
    SwsContextPtr sws_;
    TjHandle decoder_;
    std::vector<std::uint8_t> bgr_;
    std::int64_t pts_ = 0;
};

} // namespace

// Tells whether a codec can be used on this machine. For H.264 the hardware is probed only when
// x264 is absent, and one working encoder is enough.
bool codecAvailable(Codec codec)
{
    switch (codec) {
    case Codec::Ffv1: return avcodec_find_encoder(AV_CODEC_ID_FFV1) != nullptr;
    case Codec::Mpeg4: return avcodec_find_encoder(AV_CODEC_ID_MPEG4) != nullptr;
    case Codec::H264: {
        if (x264Available())
            return true;
        const auto& hardware = probeHardwareH264();
        return std::any_of(hardware.begin(), hardware.end(), [](const HardwareEncoder& hw) { return hw.works; });
    }
    default: return true;
    }
}

// `setup` is written only after the encoder has opened, so a failure leaves it as it was. The
// context must be open by then because its pixel format and extradata are read here.
std::unique_ptr<Encoder> createLibavEncoder(Codec codec, const CompressionSettings& settings, const VideoFormat& input,
                                            std::uint32_t microSecPerFrame, EncoderSetup* setup, Error* error)
{
    auto encoder = std::make_unique<LibavEncoder>();
    if (!encoder->open(codec, settings, input, microSecPerFrame, error))
        return nullptr;
    const AVCodecContext* ctx = encoder->context();
    const std::uint32_t tag = codec == Codec::Ffv1 ? fourcc("FFV1") : codec == Codec::H264 ? fourcc("H264") : fourcc("FMP4");
    setup->stream.handler = tag;
    setup->stream.compression = tag;
    setup->stream.bitCount = codec == Codec::Ffv1 && ctx->pix_fmt == AV_PIX_FMT_0RGB32 ? 32 : 24;
    // A nominal size of three bytes per pixel, not the size of a compressed chunk: 640x480 gives
    // 921600.
    setup->stream.sizeImage = static_cast<std::uint32_t>(input.width) * static_cast<std::uint32_t>(input.height) * 3;
    setup->stream.compressedChunks = true;
    // Without extradata the range is empty, whatever size the context names.
    setup->stream.extradata.assign(ctx->extradata, ctx->extradata + (ctx->extradata ? ctx->extradata_size : 0));
    setup->frameParallel = false;
    return encoder;
}

} // namespace capwindow
