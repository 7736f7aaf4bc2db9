#include "capwindow/media/h264_decoder.h"

#include <utility>

#include "capwindow/media/av_handles.h"
#include "capwindow/media/h264_nal.h"

#include <cstring>

namespace capwindow {
namespace {

bool isFullRange(const AVFrame& f)
{
    return f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P || f.format == AV_PIX_FMT_YUVJ422P ||
           f.format == AV_PIX_FMT_YUVJ444P;
}

// libswscale takes the range as a flag; the J formats are the same layouts in full range.
AVPixelFormat withoutRange(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: return static_cast<AVPixelFormat>(format);
    }
}

} // namespace

struct H264Decoder::Impl {
    CodecContextPtr context;
    AvFramePtr decoded{av_frame_alloc()};
    AvPacketPtr packet{av_packet_alloc()};
    SwsContext* sws = nullptr;
    bool started = false; // an IDR was fed: what came before it cannot be decoded

    ~Impl() { sws_freeContext(sws); }

    bool open()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec)
            return false;
        context.reset(avcodec_alloc_context3(codec));
        if (!context)
            return false;
        // One thread and no frame threading: each access unit's picture comes out at once,
        // not some frames later.
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(context.get(), codec, nullptr) < 0) {
            context.reset();
            return false;
        }
        return true;
    }

    bool convert(const AVFrame& f, PixelFormat format, Frame& out)
    {
        const int w = f.width, h = f.height;
        const bool yuv = format == PixelFormat::YU12;
        const std::size_t lumaBytes = static_cast<std::size_t>(w) * h;
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::uint8_t* dst[4] = {out.data.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {yuv ? w : w * 3, 0, 0, 0};
        if (yuv) {
            dst[1] = dst[0] + lumaBytes;
            dst[2] = dst[1] + static_cast<std::size_t>(cw) * ch;
            dstStride[1] = dstStride[2] = cw;
        }
        const bool fullIn = isFullRange(f);
        if (yuv && !fullIn && f.format == AV_PIX_FMT_YUV420P) {
            // Already the layout and range wanted: copy the planes.
            for (int p = 0; p < 3; ++p) {
                const int rows = p == 0 ? h : ch, bytes = p == 0 ? w : cw;
                for (int y = 0; y < rows; ++y)
                    std::memcpy(dst[p] + static_cast<std::size_t>(y) * dstStride[p],
                                f.data[p] + static_cast<std::ptrdiff_t>(y) * f.linesize[p], static_cast<std::size_t>(bytes));
            }
            return true;
        }
        sws = sws_getCachedContext(sws, w, h, withoutRange(f.format), w, h, yuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR24,
                                   SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!sws)
            return false;
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(sws, coefficients, fullIn ? 1 : 0, coefficients, yuv ? 0 : 1, 0, 1 << 16, 1 << 16);
        return sws_scale(sws, f.data, f.linesize, 0, h, dst, dstStride) == h;
    }
};

H264Decoder::H264Decoder() : impl_(std::make_unique<Impl>()) {}
H264Decoder::~H264Decoder() = default;

void H264Decoder::reset()
{
    impl_->context.reset();
    impl_->started = false;
}

void H264Decoder::decodeKeyFramesOnly()
{
    if (impl_->context)
        impl_->context->skip_frame = AVDISCARD_NONKEY;
}

bool H264Decoder::decode(const Frame& unit, PixelFormat format, FramePool& pool, MutableFramePtr* picture)
{
    if (unit.format != PixelFormat::H264 || unit.size == 0 || unit.size > unit.data.size() ||
        (format != PixelFormat::BGR24 && format != PixelFormat::YU12) || !impl_->packet || !impl_->decoded)
        return false;
    if (!impl_->started) {
        // Joining a stream mid-way: skip to its next IDR rather than have the decoder
        // complain about every picture whose references it never saw.
        if (!classifyAccessUnit(unit.bytes(), unit.size).idr)
            return false;
        impl_->started = true;
    }
    if (!impl_->context && !impl_->open())
        return false;
    AVPacket* packet = impl_->packet.get();
    // The decoder reads the packet through a reference of its own only when it keeps it:
    // sending borrowed bytes is allowed when the packet has no buffer (it copies them).
    packet->data = const_cast<std::uint8_t*>(unit.bytes());
    packet->size = static_cast<int>(std::min<std::size_t>(unit.size, INT32_MAX));
    const int sent = avcodec_send_packet(impl_->context.get(), packet);
    av_packet_unref(packet);
    if (sent < 0 && sent != AVERROR(EAGAIN))
        return false;
    bool got = false;
    AVFrame* f = impl_->decoded.get();
    // Take every picture that is ready; the newest is the one to show.
    while (avcodec_receive_frame(impl_->context.get(), f) == 0) {
        if (f->width > 0 && f->height > 0 && f->width <= kMaxFrameDimension && f->height <= kMaxFrameDimension) {
            MutableFramePtr out = pool.acquire(frameBytes(format, f->width, f->height));
            out->format = format;
            out->width = f->width;
            out->height = f->height;
            out->stride = format == PixelFormat::YU12 ? f->width : f->width * 3;
            out->size = frameBytes(format, f->width, f->height);
            if (impl_->convert(*f, format, *out)) {
                out->timestampUs = unit.timestampUs;
                out->sequence = unit.sequence;
                out->deviceSequence = unit.deviceSequence;
                *picture = std::move(out);
                got = true;
            }
        }
        av_frame_unref(f);
    }
    return got;
}

FramePtr PreviewPictures::pictureOf(const FramePtr& frame)
{
    if (!frame || frame->format != PixelFormat::H264)
        return frame;
    const bool restart = std::exchange(restartPending_, false);
    if (restart || frame->sequence == 0) {
        decoder_.reset();
        keyFramesOnly_ = false;
        firstTimestampUs_ = frame->timestampUs;
        decodeUs_ = 0;
    }
    MutableFramePtr picture;
    const std::int64_t start = steadyNowUs();
    // YU12: the decoder's own planes copied, the preview's scaler does the one conversion.
    const bool decoded = decoder_.decode(*frame, PixelFormat::YU12, pool_, &picture);
    weigh(*frame, steadyNowUs() - start);
    return decoded ? FramePtr(std::move(picture)) : nullptr;
}

void PreviewPictures::weigh(const Frame& frame, std::int64_t decodeUs)
{
    decodeUs_ += decodeUs;
    const std::int64_t spanUs = frame.timestampUs - firstTimestampUs_;
    if (keyFramesOnly_ || spanUs < 1'000'000 || double(decodeUs_) <= budget_ * double(spanUs))
        return;
    keyFramesOnly_ = true;
    decoder_.decodeKeyFramesOnly();
}

} // namespace capwindow
