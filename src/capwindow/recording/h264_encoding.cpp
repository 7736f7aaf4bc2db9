/*
 * Chooses an H.264 encoder and fills in a libavcodec context for it, without opening the one used
 * for recording. The first request that allows hardware opens each known hardware encoder at a
 * small size, and the remembered result serves the rest of the process. The caller takes a codec
 * from h264EncoderFor, allocates a context for it, sets its size and time base, and then calls
 * configureH264, which tells the encoders apart by the codec's name. The probe and the real
 * configuration share planHardware, so an encoder is tried with the same kind of settings it will
 * record with.
 */
#include "capwindow/recording/h264_encoding.h"

#include "capwindow/media/av_handles.h"
#include "capwindow/media/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <QStringList>

#include <algorithm>
#include <mutex>
#include <thread>

namespace capwindow {
namespace {

// The size a hardware encoder is tried at; a recording of another size opens it again.
constexpr int kProbeWidth = 640, kProbeHeight = 480;

std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Frames in VAAPI surfaces of the picture's size, uploaded from NV12.
BufferRefPtr vaapiFrames(int width, int height, std::string* why)
{
    AVBufferRef* device = nullptr;
    if (const int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0); rc < 0) {
        *why = "no VAAPI device (" + avErrorText(rc) + ")";
        return nullptr;
    }
    // Takes over this function's device reference so that every return drops it. The frames
    // context holds a reference of its own, which keeps the device alive after that.
    BufferRefPtr deviceRef(device);
    BufferRefPtr frames(av_hwframe_ctx_alloc(device));
    if (!frames) {
        *why = "out of memory";
        return nullptr;
    }
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = width;
    fc->height = height;
    fc->initial_pool_size = 20; // the encoder keeps its reference pictures in some
    if (const int rc = av_hwframe_ctx_init(frames.get()); rc < 0) {
        *why = "VAAPI refused NV12 surfaces (" + avErrorText(rc) + ")";
        return nullptr;
    }
    return frames;
}

// Key frames every kH264KeyFrameSeconds, and no B-frames: the file stores frames in the
// order they come.
void commonSettings(AVCodecContext* ctx)
{
    // The time base is one frame's duration, so its inverse is the frame rate: 1/15 gives 15 fps
    // and a key frame every 30 frames. An unset time base counts as 15 fps.
    const double fps = ctx->time_base.num > 0 ? double(ctx->time_base.den) / ctx->time_base.num : 15.0;
    ctx->gop_size = std::max(1, int(fps * kH264KeyFrameSeconds + 0.5));
    ctx->max_b_frames = 0;
}

bool planHardware(const HardwareEncoder& hw, const CompressionSettings& settings, AVCodecContext* ctx,
                  H264Plan* plan, std::string* why)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(hw.name.c_str());
    if (!codec) {
        *why = "not in this libavcodec";
        return false;
    }
    commonSettings(ctx);
    plan->codec = codec;
    plan->hardware = true;
    if (hw.name == "h264_vaapi") {
        BufferRefPtr frames = vaapiFrames(ctx->width, ctx->height, why);
        if (!frames)
            return false;
        ctx->pix_fmt = AV_PIX_FMT_VAAPI;
        // The context gets its own reference, while the original passes to the plan below. The two
        // are released separately, and the plan's holder must unreference hwFrames.
        ctx->hw_frames_ctx = av_buffer_ref(frames.get());
        ctx->global_quality = h264RateFactor(settings.quality); // its constant quantiser
        // The encoder's pixel format is an opaque surface, so the plan names the ordinary memory
        // format that frames have before they are uploaded.
        plan->softwareFormat = AV_PIX_FMT_NV12;
        plan->hwFrames = frames.release();
    } else {
        // The memory-to-memory encoders take a bit rate: about what x264 stores at the same
        // quality from a camera, a tenth of a bit per pixel at quality 85.
        const double fps = ctx->time_base.num > 0 ? double(ctx->time_base.den) / ctx->time_base.num : 15.0;
        const double bitsPerPixel = 0.1 * (1 << std::clamp((settings.quality - 85) / 8, -4, 2));
        ctx->bit_rate = std::int64_t(bitsPerPixel * ctx->width * ctx->height * fps);
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        plan->softwareFormat = AV_PIX_FMT_YUV420P;
    }
    return true;
}

// Opens each hardware encoder once at a small size: the machine says whether it has one.
std::vector<HardwareEncoder> probeOnce()
{
    // The order is the preference: later searches take the first entry that works.
    std::vector<HardwareEncoder> found{{"h264_vaapi", "VAAPI", false, {}}, {"h264_v4l2m2m", "V4L2 M2M", false, {}}};
    // The encoders' own complaints while they are tried say nothing the one line does not.
    quietLibavLog();
    // The level is global to the process, so it is saved and put back after the loop. A failed
    // encoder uses continue rather than return, which keeps the restoring call reachable.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    for (HardwareEncoder& hw : found) {
        const AVCodec* codec = avcodec_find_encoder_by_name(hw.name.c_str());
        // Without a codec libavcodec would still allocate a generic context, so that case is
        // turned into null here and reported as a missing encoder.
        CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!ctx) {
            hw.why = codec ? "out of memory" : "not in this libavcodec";
            continue;
        }
        ctx->width = kProbeWidth;
        ctx->height = kProbeHeight;
        ctx->time_base = {1, 15};
        ctx->framerate = {15, 1};
        H264Plan plan;
        CompressionSettings settings;
        if (!planHardware(hw, settings, ctx.get(), &plan, &hw.why))
            continue;
        // Adopts the reference the plan hands out, so the surfaces are freed at the end of this
        // round; it is null for an encoder that uses none.
        BufferRefPtr frames(plan.hwFrames);
        if (const int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) {
            hw.why = "did not open (" + avErrorText(rc) + ")";
            continue;
        }
        hw.works = true;
    }
    av_log_set_level(level);
    return found;
}

} // namespace

const char* x264Preset(H264Speed speed)
{
    switch (speed) {
    case H264Speed::Fastest: return "ultrafast";
    case H264Speed::Fast: return "veryfast";
    case H264Speed::Balanced: return "medium";
    case H264Speed::Smallest: return "slow";
    }
    // Reached only by a value outside the enumeration, and gives the same preset as Fast.
    return "veryfast";
}

void quietLibavLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

const std::vector<HardwareEncoder>& probeHardwareH264()
{
    // The function-local static runs the probe and its log line once. Threads that call meanwhile
    // wait for it to finish, and the returned reference stays valid for the life of the program.
    static const std::vector<HardwareEncoder> result = [] {
        std::vector<HardwareEncoder> found = probeOnce();
        QStringList said;
        const HardwareEncoder* chosen = nullptr;
        for (const HardwareEncoder& hw : found) {
            if (hw.works && !chosen)
                chosen = &hw;
            said << QStringLiteral("%1: %2").arg(QString::fromStdString(hw.label),
                                                 hw.works ? QStringLiteral("works") : QString::fromStdString(hw.why));
        }
        if (chosen)
            qCInfo(lcEncoder).noquote() << "H.264 encoder: hardware," << QString::fromStdString(chosen->label);
        else
            qCInfo(lcEncoder).noquote() << "H.264 encoder: x264 in software; no hardware encoder works here ("
                                           + said.join(QStringLiteral("; ")) + QLatin1Char(')');
        return found;
    }();
    return result;
}

bool x264Available() { return avcodec_find_encoder_by_name("libx264") != nullptr; }

const AVCodec* h264EncoderFor(const CompressionSettings& settings, bool softwareOnly)
{
    // With softwareOnly set, or hardware turned off in the settings, the probe is not even
    // started, so no device is opened.
    if (settings.h264Hardware && !softwareOnly)
        for (const HardwareEncoder& hw : probeHardwareH264())
            if (hw.works)
                return avcodec_find_encoder_by_name(hw.name.c_str());
    return avcodec_find_encoder_by_name("libx264");
}

bool configureH264(const CompressionSettings& settings, AVCodecContext* ctx, AVDictionary** options, H264Plan* plan,
                   std::string* why)
{
    quietLibavLog();
    const std::string name = ctx->codec ? ctx->codec->name : "";
    if (name != "libx264") {
        // Only the name is matched here, not whether the probe succeeded, so a context made for an
        // encoder that failed the probe is still configured. The private options are left
        // untouched on this path.
        for (const HardwareEncoder& hw : probeHardwareH264())
            if (hw.name == name)
                return planHardware(hw, settings, ctx, plan, why);
        *why = "not an H.264 encoder of this program: " + name;
        return false;
    }
    commonSettings(ctx);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Slices side by side on the cores: unlike frame threads, they keep one packet per frame.
    ctx->thread_type = FF_THREAD_SLICE;
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into one
    // thread; a 16-core machine gets 4.
    ctx->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // These entries are allocated into the caller's dictionary, which the caller passes when
    // opening the encoder and frees afterwards.
    av_dict_set(options, "preset", x264Preset(settings.h264Speed), 0);
    av_dict_set(options, "tune", "zerolatency", 0);
    av_dict_set_int(options, "crf", h264RateFactor(settings.quality), 0);
    plan->codec = ctx->codec;
    plan->hardware = false;
    plan->softwareFormat = AV_PIX_FMT_YUV420P;
    return true;
}

} // namespace capwindow
