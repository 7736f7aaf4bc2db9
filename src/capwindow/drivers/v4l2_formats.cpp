/*
 * Translates between V4L2's structures and the engine's formats, sizes and microsecond intervals,
 * without calling a device or keeping state. Several fourccs can lead to one engine format, and a
 * separate ranking decides between them. Ranges that a driver gives as minimum, maximum and step
 * are turned into short lists of usual values. Building a request and reading an answer both
 * branch on the buffer type, so callers need not know whether the API is single- or multi-planar.
 */
#include "capwindow/drivers/v4l2_formats.h"

#include <algorithm>
#include <numeric>

namespace capwindow {
namespace {

// Sizes are offered in this order, by rising width.
constexpr std::pair<int, int> kCommonSizes[] = {
    {160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 360},   {640, 480},  {800, 600},
    {960, 540},  {1024, 768}, {1280, 720}, {1280, 960},  {1280, 1024}, {1600, 1200}, {1920, 1080},
    {2560, 1440}, {3840, 2160},
};

// Frames per second, fastest first, so the resulting intervals come out shortest first. The values
// are used as divisors and must not be 0.
constexpr std::uint32_t kCommonRates[] = {60, 50, 30, 25, 24, 20, 15, 10, 5, 1};

// The value must not be below the minimum, or the unsigned subtraction wraps. Steps count from the
// minimum: with minimum 160 and step 16, 352 fits (192 % 16 = 0) and 360 does not (200 % 16 = 8).
// A step of 0 counts as 1, which also avoids a modulo by zero.
bool fitsStep(int value, std::uint32_t minimum, std::uint32_t step)
{
    return step <= 1 || (static_cast<std::uint32_t>(value) - minimum) % step == 0;
}

} // namespace

// Several fourccs may share a result. Enumeration leaves out a fourcc that yields nullopt, so a
// new camera format becomes visible only once it is listed here.
std::optional<PixelFormat> pixelFormatFromFourcc(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return PixelFormat::YUYV;
    case V4L2_PIX_FMT_NV12: return PixelFormat::NV12;
    case V4L2_PIX_FMT_YUV420: return PixelFormat::YU12;
    case V4L2_PIX_FMT_RGB24: return PixelFormat::RGB24;
    case V4L2_PIX_FMT_BGR24: return PixelFormat::BGR24;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return PixelFormat::MJPEG;
    case V4L2_PIX_FMT_H264: return PixelFormat::H264;
    // Camera formats the driver rearranges or converts into an engine format.
    case V4L2_PIX_FMT_UYVY: return PixelFormat::YUYV;
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV12M:
    case V4L2_PIX_FMT_NV21M: return PixelFormat::NV12;
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YUV420M:
    case V4L2_PIX_FMT_YVU420M:
    case V4L2_PIX_FMT_GREY: return PixelFormat::YU12;
    case V4L2_PIX_FMT_RGB565: return PixelFormat::BGR24;
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: return PixelFormat::RGB24;
    default: return std::nullopt;
    }
}

// Lower is better. The enumeration compares ranks only between fourccs of the same engine format:
// for YU12, YUV420 (1) wins over YVU420 (2), and that over GREY (3).
int fourccPreference(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_H264: return 0;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_JPEG: return 1;
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12M:
    case V4L2_PIX_FMT_NV21M:
    case V4L2_PIX_FMT_YUV420M:
    case V4L2_PIX_FMT_YVU420M: return 2;
    default: return 3; // converted with some loss, or colour made up (GREY, RGB565, Bayer)
    }
}

std::uint32_t fractToMicroseconds(const v4l2_fract& interval)
{
    if (interval.denominator == 0)
        return 0;
    // Adding half the denominator rounds to nearest: 1/30 s gives 33333 and 1001/30000 s gives
    // 33367. The product needs 64 bits, since a numerator above 4294 would overflow 32.
    const std::uint64_t us = (static_cast<std::uint64_t>(interval.numerator) * 1000000u + interval.denominator / 2) /
                             interval.denominator;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(us, UINT32_MAX));
}

// Reduces microseconds over one million to lowest terms: 40000 shares the divisor 40000 with
// 1000000 and becomes 1/25. An input of 0 gives 0/1.
v4l2_fract microsecondsToFract(std::uint32_t microseconds)
{
    const std::uint32_t divisor = std::gcd(microseconds, 1000000u);
    if (divisor == 0)
        return {0, 1};
    return {microseconds / divisor, 1000000u / divisor};
}

std::vector<std::pair<int, int>> commonSizesWithin(const v4l2_frmsize_stepwise& range)
{
    std::vector<std::pair<int, int>> sizes;
    for (const auto& [w, h] : kCommonSizes) {
        // The bounds are inclusive, and this test must come before fitsStep, which relies on the
        // value not being below the minimum.
        if (static_cast<std::uint32_t>(w) < range.min_width || static_cast<std::uint32_t>(w) > range.max_width ||
            static_cast<std::uint32_t>(h) < range.min_height || static_cast<std::uint32_t>(h) > range.max_height)
            continue;
        if (fitsStep(w, range.min_width, range.step_width) && fitsStep(h, range.min_height, range.step_height))
            sizes.emplace_back(w, h);
    }
    // The device's full size is offered even when it is not a usual one, so a range up to
    // 2592x1944 ends with that size. It is not added twice, and a maximum of 0 adds nothing.
    const std::pair<int, int> largest{static_cast<int>(range.max_width), static_cast<int>(range.max_height)};
    if (largest.first > 0 && largest.second > 0 && std::find(sizes.begin(), sizes.end(), largest) == sizes.end())
        sizes.push_back(largest);
    return sizes;
}

std::vector<std::uint32_t> commonIntervalsWithin(const v4l2_frmival_stepwise& range)
{
    // These are durations, so the smallest interval is the highest frame rate.
    const std::uint32_t fastest = fractToMicroseconds(range.min);
    const std::uint32_t slowest = fractToMicroseconds(range.max);
    std::vector<std::uint32_t> intervals;
    for (std::uint32_t rate : kCommonRates) {
        // Rounded the same way as fractToMicroseconds, so a rate lying exactly on a bound passes:
        // a limit of 1/30 s and the rate 30 both give 33333.
        const std::uint32_t us = (1000000u + rate / 2) / rate;
        if (us >= fastest && us <= slowest)
            intervals.push_back(us);
    }
    // A range may miss the whole table. From 1/120 s to 1/90 s is 8333 to 11111, while 60 fps
    // needs 16667, so the fastest interval, 8333, is offered alone.
    if (intervals.empty() && fastest > 0)
        intervals.push_back(fastest);
    return intervals;
}

// Empty for a fourcc that has no separate name here, including NV12M and YUV420M, whose samples
// are already in the engine format's order.
std::string convertedFormatName(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_UYVY: return "UYVY";
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV21M: return "NV21";
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YVU420M: return "YV12";
    case V4L2_PIX_FMT_GREY: return "GREY";
    case V4L2_PIX_FMT_RGB565: return "RGB565";
    case V4L2_PIX_FMT_SBGGR8: return "Bayer BGGR";
    case V4L2_PIX_FMT_SGBRG8: return "Bayer GBRG";
    case V4L2_PIX_FMT_SGRBG8: return "Bayer GRBG";
    case V4L2_PIX_FMT_SRGGB8: return "Bayer RGGB";
    default: return {};
    }
}

bool isMultiPlanar(v4l2_buf_type type)
{
    return type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
}

v4l2_format formatRequest(v4l2_buf_type type, std::uint32_t fourcc, int width, int height)
{
    // The format details are a union, so only the member that matches the type may be filled in.
    // Zeroing first keeps stray values out of the fields not set below.
    v4l2_format format{};
    format.type = type;
    if (isMultiPlanar(type)) {
        format.fmt.pix_mp.width = static_cast<std::uint32_t>(width);
        format.fmt.pix_mp.height = static_cast<std::uint32_t>(height);
        format.fmt.pix_mp.pixelformat = fourcc;
        format.fmt.pix_mp.field = V4L2_FIELD_ANY;
    } else {
        format.fmt.pix.width = static_cast<std::uint32_t>(width);
        format.fmt.pix.height = static_cast<std::uint32_t>(height);
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.field = V4L2_FIELD_ANY;
    }
    return format;
}

V4l2PixFormat pixFormatOf(const v4l2_format& format)
{
    V4l2PixFormat pix;
    auto fullRange = [](std::uint32_t quantization, std::uint32_t colorspace) {
        // An explicit quantization decides by itself. With the default one, only the JPEG
        // colorspace implies full range; other colorspaces count as limited.
        return quantization == V4L2_QUANTIZATION_FULL_RANGE ||
               (quantization == V4L2_QUANTIZATION_DEFAULT && colorspace == V4L2_COLORSPACE_JPEG);
    };
    if (isMultiPlanar(static_cast<v4l2_buf_type>(format.type))) {
        const v4l2_pix_format_mplane& mp = format.fmt.pix_mp;
        pix.fourcc = mp.pixelformat;
        // Limited before the cast, as a larger unsigned value would not fit an int.
        pix.width = static_cast<int>(std::min<std::uint32_t>(mp.width, INT32_MAX));
        pix.height = static_cast<int>(std::min<std::uint32_t>(mp.height, INT32_MAX));
        pix.fullRange = fullRange(mp.quantization, mp.colorspace);
        // The count indexes plane_fmt, which has VIDEO_MAX_PLANES entries, so it is held to that;
        // a reported 0 is treated as one plane.
        pix.memoryPlanes = std::clamp<int>(mp.num_planes, 1, VIDEO_MAX_PLANES);
        for (int i = 0; i < pix.memoryPlanes; ++i)
            pix.bytesPerLine[i] = mp.plane_fmt[i].bytesperline;
    } else {
        const v4l2_pix_format& sp = format.fmt.pix;
        pix.fourcc = sp.pixelformat;
        pix.width = static_cast<int>(std::min<std::uint32_t>(sp.width, INT32_MAX));
        pix.height = static_cast<int>(std::min<std::uint32_t>(sp.height, INT32_MAX));
        pix.fullRange = fullRange(sp.quantization, sp.colorspace);
        pix.bytesPerLine[0] = sp.bytesperline;
    }
    return pix;
}

// Bytes in one row of the first plane without padding: a width of 640 gives 1920 for RGB24, 1280
// for YUYV and 640 for NV12. Compressed formats have no rows and give 0.
int tightStride(PixelFormat format, int width)
{
    switch (format) {
    case PixelFormat::BGR24:
    case PixelFormat::RGB24: return width * 3;
    case PixelFormat::YUYV: return width * 2;
    case PixelFormat::NV12:
    case PixelFormat::YU12: return width;
    case PixelFormat::MJPEG:
    case PixelFormat::H264: return 0;
    }
    return 0;
}

} // namespace capwindow
