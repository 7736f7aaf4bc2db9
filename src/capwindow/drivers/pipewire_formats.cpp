/*
 * Translates between SPA format pods and the program's own FormatOption and VideoFormat. Offers
 * come in: each EnumFormat pod is expanded into options, and the options gathered from several
 * pods are then merged by format and size. Requests go out: a wanted VideoFormat becomes a pod,
 * and the pod that negotiation fixed is read back into a VideoFormat. Rates are fractions in the
 * pods and whole microseconds here, so both directions rely on one rounding. Nothing is kept
 * between calls.
 */
#include "capwindow/drivers/pipewire_formats.h"

#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace capwindow {
namespace {

std::optional<PixelFormat> fromSpa(std::uint32_t format)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_YUY2: return PixelFormat::YUYV;
    case SPA_VIDEO_FORMAT_NV12: return PixelFormat::NV12;
    case SPA_VIDEO_FORMAT_I420: return PixelFormat::YU12;
    case SPA_VIDEO_FORMAT_RGB: return PixelFormat::RGB24;
    case SPA_VIDEO_FORMAT_BGR: return PixelFormat::BGR24;
    default: return std::nullopt;
    }
}

// The reverse of fromSpa for raw formats. Compressed formats are told apart by their media subtype
// instead of an id from this table, which is why buildPipeWireFormat branches on MJPEG before it
// calls this.
std::uint32_t toSpa(PixelFormat format)
{
    switch (format) {
    case PixelFormat::YUYV: return SPA_VIDEO_FORMAT_YUY2;
    case PixelFormat::NV12: return SPA_VIDEO_FORMAT_NV12;
    case PixelFormat::YU12: return SPA_VIDEO_FORMAT_I420;
    case PixelFormat::RGB24: return SPA_VIDEO_FORMAT_RGB;
    case PixelFormat::BGR24: return SPA_VIDEO_FORMAT_BGR;
    case PixelFormat::MJPEG:
    case PixelFormat::H264: break;
    }
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// A rate's frame interval in whole microseconds, rounded.
std::uint32_t intervalOf(spa_fraction rate)
{
    // Half the divisor is added to round to the nearest: 30/1 gives 33333 and 30000/1001 gives
    // 33367. The product needs 64 bits, and rate.num must not be zero, which the callers check
    // first.
    return std::uint32_t((1000000ull * rate.denom + rate.num / 2) / rate.num);
}

// The values a property offers: one (no choice), the alternatives of an enumeration, or the
// default alone of a range. Nothing when the property is missing.
template <typename T>
std::vector<T> offeredValues(const spa_pod* object, std::uint32_t key, std::uint32_t podType, bool* isRange = nullptr)
{
    const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
    if (!prop)
        return {};
    std::uint32_t count = 0, choice = SPA_CHOICE_None;
    const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
    // Type and size are checked before the cast, since the body is then read as an array of T.
    if (values->type != podType || count == 0 || SPA_POD_BODY_SIZE(values) < sizeof(T))
        return {};
    const T* items = static_cast<const T*>(SPA_POD_BODY_CONST(values));
    // A range or step holds its default first and its limits after it, so only items[0] is a value
    // to offer; the flag tells the caller that more is possible.
    if (isRange)
        *isRange = choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step;
    // An enumeration of 30, 30, 15 yields 30 and 15. One that holds only its default falls through
    // and yields that.
    if (choice == SPA_CHOICE_Enum && count > 1)
        return std::vector<T>(items + 1, items + count); // the first is the default, listed again
    return {items[0]};
}

} // namespace

void addPipeWireFormatOptions(const spa_pod* param, std::vector<FormatOption>& options)
{
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video)
        return;
    std::vector<PixelFormat> formats;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
        formats.push_back(PixelFormat::MJPEG);
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        for (std::uint32_t id : offeredValues<std::uint32_t>(param, SPA_FORMAT_VIDEO_format, SPA_TYPE_Id)) {
            // Ids without a counterpart are dropped. With no format left, the size loop below adds
            // no options at all.
            if (const auto format = fromSpa(id); format && std::find(formats.begin(), formats.end(), *format) == formats.end())
                formats.push_back(*format);
        }
    }
    bool anyRate = false;
    std::vector<std::uint32_t> intervals;
    for (const spa_fraction& rate : offeredValues<spa_fraction>(param, SPA_FORMAT_VIDEO_framerate, SPA_TYPE_Fraction, &anyRate)) {
        // A rate with a zero numerator has no finite interval and would make intervalOf divide by
        // zero.
        if (rate.num > 0 && rate.denom > 0)
            intervals.push_back(intervalOf(rate));
    }
    // An empty list stands for any interval, so the range's default must not stay in it as if it
    // were the sole choice.
    if (anyRate)
        intervals.clear();
    for (const spa_rectangle& size : offeredValues<spa_rectangle>(param, SPA_FORMAT_VIDEO_size, SPA_TYPE_Rectangle)) {
        // The upper bound also keeps the conversions to int below from overflowing.
        if (size.width == 0 || size.height == 0 || size.width > 16384 || size.height > 16384)
            continue;
        for (PixelFormat format : formats)
            options.push_back({format, int(size.width), int(size.height), intervals, {}});
    }
}

// Keeps the order in which each format and size first appeared. Two YUYV 640x480 options with
// intervals {33333} and {66667, 33333} become one with {33333, 66667}.
std::vector<FormatOption> mergeFormatOptions(std::vector<FormatOption> options)
{
    std::vector<FormatOption> merged;
    for (FormatOption& option : options) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const FormatOption& m) {
            return m.format == option.format && m.width == option.width && m.height == option.height;
        });
        if (same == merged.end()) {
            merged.push_back(std::move(option));
            continue;
        }
        // "Any" absorbs a list of intervals, whichever of the two came first, and the merged
        // option stays that way for later duplicates.
        if (same->frameIntervalsUs.empty() || option.frameIntervalsUs.empty()) {
            same->frameIntervalsUs.clear(); // any interval
            continue;
        }
        for (std::uint32_t interval : option.frameIntervalsUs) {
            if (std::find(same->frameIntervalsUs.begin(), same->frameIntervalsUs.end(), interval) == same->frameIntervalsUs.end())
                same->frameIntervalsUs.push_back(interval);
        }
        std::sort(same->frameIntervalsUs.begin(), same->frameIntervalsUs.end());
    }
    return merged;
}

spa_fraction pipeWireRate(std::uint32_t intervalUs)
{
    // Cameras state their rates as fractions such as 30/1, 15/2 or 30000/1001; our intervals
    // are whole microseconds, so the fraction is the simple one whose interval rounds to ours.
    const double fps = 1e6 / double(intervalUs);
    // For 33367 us, 30/1 and 60/2 both give 33333, so 30000/1001 is chosen, which rounds to 33367.
    // For 133333 us, 8/1 gives 125000 and 15/2 fits.
    const std::uint32_t whole = std::uint32_t(std::lround(fps)), halves = std::uint32_t(std::lround(fps * 2)),
                        ntsc = std::uint32_t(std::lround(fps * 1.001)) * 1000;
    for (const spa_fraction rate : {SPA_FRACTION(whole, 1), SPA_FRACTION(halves, 2), SPA_FRACTION(ntsc, 1001)}) {
        // Long intervals round to a numerator of 0 (ten seconds is 0.1 frames per second), which
        // intervalOf could not divide by.
        if (rate.num > 0 && intervalOf(rate) == intervalUs)
            return rate;
    }
    // This fraction converts back to exactly intervalUs, so the fallback loses nothing. The
    // interval itself must not be 0; buildPipeWireFormat calls here only for positive ones.
    return SPA_FRACTION(1000000, intervalUs);
}

// The pod returned lies in the builder's own buffer, so it must be used before that buffer is
// reused or goes away.
const spa_pod* buildPipeWireFormat(spa_pod_builder& builder, const VideoFormat& format)
{
    const spa_rectangle size = SPA_RECTANGLE(std::uint32_t(format.width), std::uint32_t(format.height));
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
    if (format.format == PixelFormat::MJPEG) {
        spa_pod_builder_add(&builder, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
    } else {
        spa_pod_builder_add(&builder, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                            SPA_FORMAT_VIDEO_format, SPA_POD_Id(toSpa(format.format)), 0);
    }
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    if (format.frameIntervalUs > 0) {
        const spa_fraction rate = pipeWireRate(format.frameIntervalUs);
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    } else {
        // No interval was asked for: 30 frames per second is preferred, and whatever lies between
        // 0 and 1000 is accepted.
        const spa_fraction preferred = SPA_FRACTION(30, 1), slowest = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(1000, 1);
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&preferred, &slowest, &fastest), 0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

std::optional<VideoFormat> parsePipeWireFormat(const spa_pod* param)
{
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video)
        return std::nullopt;
    VideoFormat format;
    spa_rectangle size{};
    spa_fraction rate{};
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        spa_video_info_raw raw{};
        if (spa_format_video_raw_parse(param, &raw) < 0)
            return std::nullopt;
        const auto pixel = fromSpa(raw.format);
        if (!pixel)
            return std::nullopt;
        format.format = *pixel;
        size = raw.size;
        rate = raw.framerate;
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
        spa_video_info_mjpg mjpg{};
        if (spa_format_video_mjpg_parse(param, &mjpg) < 0)
            return std::nullopt;
        format.format = PixelFormat::MJPEG;
        size = mjpg.size;
        rate = mjpg.framerate;
    } else {
        return std::nullopt;
    }
    if (size.width == 0 || size.height == 0 || size.width > 16384 || size.height > 16384)
        return std::nullopt;
    format.width = int(size.width);
    format.height = int(size.height);
    // A missing or variable rate becomes 0, the same value that buildPipeWireFormat takes as any
    // rate.
    format.frameIntervalUs = rate.num > 0 && rate.denom > 0 ? intervalOf(rate) : 0;
    return format;
}

} // namespace capwindow
