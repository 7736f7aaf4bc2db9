/*
 * Encodes generated pictures that carry a number into H.264 with libavcodec, and reads the number
 * back from a picture, so a test can tell which frame it has. H264Camera holds the encoder and
 * returns the bytes of one picture per encode call. encodeNumberedH264 runs a camera over
 * consecutive numbers, and numberedClip keeps one such clip for all callers. Failures show as
 * empty results, not exceptions, so callers have to check for them.
 */
#include "support/h264_clip.h"

#include "capwindow/media/h264_nal.h"
#include "support/media_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>

namespace testsupport {
namespace {

// Prefers libx264 because the constructor's private options are written for it. The result is null
// when the FFmpeg build has no H.264 encoder at all.
const AVCodec* h264Encoder()
{
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264"))
        return x264;
    return avcodec_find_encoder(AV_CODEC_ID_H264);
}

} // namespace

// Owns the FFmpeg objects through their own free functions. A null context is the mark of a camera
// that is not ready.
struct H264Camera::Impl {
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context{nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); }};
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture{av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); }};
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet{av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); }};
    // Counts in units of the 1/30 s time base and must grow with every picture sent.
    std::int64_t pts = 0;
};

H264Camera::H264Camera(int width, int height, int gop) : impl_(std::make_unique<Impl>())
{
    const AVCodec* codec = h264Encoder();
    if (!codec)
        return;
    av_log_set_level(AV_LOG_ERROR); // no encoder statistics in the tests' output
    impl_->context.reset(avcodec_alloc_context3(codec));
    AVCodecContext* context = impl_->context.get();
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = {1, 30};
    context->framerate = {30, 1};
    // Equal maximum and minimum distances put keyframes exactly gop pictures apart unless encode
    // forces one.
    context->gop_size = gop;
    context->keyint_min = gop;
    // B-frames would make the encoder hold pictures back and emit them out of order.
    context->max_b_frames = 0;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context->priv_data, "forced-idr", "1", 0);
    // Stops extra keyframes at scene changes and repeats SPS and PPS at each keyframe, so decoding
    // can start at any of them.
    av_opt_set(context->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    av_opt_set(context->priv_data, "crf", "18", 0);
    AVFrame* picture = impl_->picture.get();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    if (avcodec_open2(context, codec, nullptr) < 0 || av_frame_get_buffer(picture, 0) < 0)
        impl_->context.reset();
}

H264Camera::~H264Camera() = default;

bool H264Camera::ready() const { return impl_->context != nullptr; }

std::vector<std::uint8_t> H264Camera::encode(std::uint32_t number, bool idr)
{
    std::vector<std::uint8_t> unit;
    AVCodecContext* context = impl_->context.get();
    AVFrame* picture = impl_->picture.get();
    // The encoder may still hold a reference to the last picture's data; this gives the picture
    // its own copy before it is overwritten.
    if (!context || av_frame_make_writable(picture) < 0)
        return unit;
    const int width = context->width, height = context->height;
    const auto pattern = mediaprobe::makePatternFrame(capwindow::PixelFormat::YU12, width, height, number, 0);
    // Chroma sizes round up, so a width of 641 has 321 chroma columns. The source planes are
    // packed: at 640x480, U starts at 307200 and V at 384000.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::uint8_t* planes[3] = {pattern->bytes(), pattern->bytes() + std::size_t(width) * height,
                                     pattern->bytes() + std::size_t(width) * height + std::size_t(cw) * ch};
    // Copied row by row because the encoder's rows may be padded beyond the picture width.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? ch : height); ++y)
            std::memcpy(picture->data[p] + std::ptrdiff_t(y) * picture->linesize[p],
                        planes[p] + std::size_t(y) * std::size_t(p ? cw : width), std::size_t(p ? cw : width));
    picture->pts = impl_->pts++;
    picture->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(context, picture) < 0)
        return unit;
    AVPacket* packet = impl_->packet.get();
    while (avcodec_receive_packet(context, packet) == 0) {
        unit.insert(unit.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    return unit;
}

// One failed picture discards the whole clip, so units and idr always match in length. The IDR
// flags are read from the encoded bytes, not assumed from gop.
H264Clip encodeNumberedH264(int width, int height, int frames, int gop)
{
    H264Clip clip;
    H264Camera camera(width, height, gop);
    for (int i = 0; camera.ready() && i < frames; ++i) {
        clip.units.push_back(camera.encode(std::uint32_t(i)));
        clip.idr.push_back(capwindow::classifyAccessUnit(clip.units.back().data(), clip.units.back().size()).idr);
        if (clip.units.back().empty())
            return {};
    }
    return clip;
}

const H264Clip& numberedClip()
{
    // Encoded on the first call only, with three groups of pictures.
    static const H264Clip clip = encodeNumberedH264(kClipWidth, kClipHeight, 3 * kClipGop, kClipGop);
    return clip;
}

capwindow::MutableFramePtr clipFrame(const std::vector<std::uint8_t>& unit, std::uint64_t sequence)
{
    auto frame = std::make_shared<capwindow::Frame>();
    frame->format = capwindow::PixelFormat::H264;
    frame->width = kClipWidth;
    frame->height = kClipHeight;
    frame->data = unit;
    frame->size = unit.size();
    frame->sequence = sequence;
    return frame;
}

std::uint32_t numberShown(const capwindow::Frame& picture)
{
    const std::size_t pixels = std::size_t(picture.width) * std::size_t(picture.height);
    std::vector<std::uint8_t> rgb(pixels * 3);
    // Fills only the green byte, from luma for YU12 and otherwise from the middle of three bytes
    // per pixel. Rows must be packed without padding.
    for (std::size_t i = 0; i < pixels; ++i)
        rgb[3 * i + 1] = picture.format == capwindow::PixelFormat::YU12 ? picture.data[i] : picture.data[3 * i + 1];
    return mediaprobe::readNumber(rgb, picture.width);
}

// Drops SPS and PPS, as from a stream joined midway. A unit that cannot be split comes back
// unchanged; one with nothing but parameter sets becomes empty.
std::vector<std::uint8_t> withoutParameterSets(const std::vector<std::uint8_t>& unit)
{
    std::vector<capwindow::NalUnit> nals;
    std::vector<std::uint8_t> out;
    if (!capwindow::splitNalUnits(unit.data(), unit.size(), nals))
        return unit;
    for (const capwindow::NalUnit& nal : nals)
        if (nal.type != std::uint8_t(capwindow::NalType::Sps) && nal.type != std::uint8_t(capwindow::NalType::Pps))
            out.insert(out.end(), unit.begin() + long(nal.start), unit.begin() + long(nal.start + nal.size));
    if (!out.empty() && out[0] != 0) // the first unit kept must begin with a start code
        return unit;
    return out;
}

} // namespace testsupport
