#include "capwindow/drivers/v4l2_formats.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace capwindow {
namespace {

constexpr std::pair<int, int> kCommonSizes[] = {
    {160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 360},   {640, 480},  {800, 600},
    {960, 540},  {1024, 768}, {1280, 720}, {1280, 960},  {1280, 1024}, {1600, 1200}, {1920, 1080},
    {2560, 1440}, {3840, 2160},
};

constexpr std::uint32_t kCommonRates[] = {60, 50, 30, 25, 24, 20, 15, 10, 5, 1};

bool fitsStep(int value, std::uint32_t minimum, std::uint32_t step)
{
    return step <= 1 || (static_cast<std::uint32_t>(value) - minimum) % step == 0;
}

// Rows of each plane of a raw format: {bytes per row, rows}, the first plane's row given.
struct PlaneRows {
    std::size_t rowBytes;
    int rows;
};

int planeCount(PixelFormat format)
{
    switch (format) {
    case PixelFormat::NV12: return 2;
    case PixelFormat::YU12: return 3;
    default: return 1;
    }
}

PlaneRows planeRows(PixelFormat format, int plane, int width, int height, std::size_t firstRowBytes)
{
    if (plane == 0)
        return {firstRowBytes, height};
    const int chromaRows = (height + 1) / 2;
    const std::size_t chromaPairs = static_cast<std::size_t>((width + 1) / 2);
    if (format == PixelFormat::NV12)
        return {std::max(firstRowBytes, 2 * chromaPairs), chromaRows};
    // YU12: each chroma plane has rows of half the first plane's (V4L2's convention for
    // bytesperline of planar formats).
    return {std::max(chromaPairs, firstRowBytes / 2), chromaRows};
}

} // namespace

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
    default: return std::nullopt;
    }
}

std::uint32_t fractToMicroseconds(const v4l2_fract& interval)
{
    if (interval.denominator == 0)
        return 0;
    const std::uint64_t us = (static_cast<std::uint64_t>(interval.numerator) * 1000000u + interval.denominator / 2) /
                             interval.denominator;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(us, UINT32_MAX));
}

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
        if (static_cast<std::uint32_t>(w) < range.min_width || static_cast<std::uint32_t>(w) > range.max_width ||
            static_cast<std::uint32_t>(h) < range.min_height || static_cast<std::uint32_t>(h) > range.max_height)
            continue;
        if (fitsStep(w, range.min_width, range.step_width) && fitsStep(h, range.min_height, range.step_height))
            sizes.emplace_back(w, h);
    }
    const std::pair<int, int> largest{static_cast<int>(range.max_width), static_cast<int>(range.max_height)};
    if (largest.first > 0 && largest.second > 0 && std::find(sizes.begin(), sizes.end(), largest) == sizes.end())
        sizes.push_back(largest);
    return sizes;
}

std::vector<std::uint32_t> commonIntervalsWithin(const v4l2_frmival_stepwise& range)
{
    const std::uint32_t fastest = fractToMicroseconds(range.min);
    const std::uint32_t slowest = fractToMicroseconds(range.max);
    std::vector<std::uint32_t> intervals;
    for (std::uint32_t rate : kCommonRates) {
        const std::uint32_t us = (1000000u + rate / 2) / rate;
        if (us >= fastest && us <= slowest)
            intervals.push_back(us);
    }
    if (intervals.empty() && fastest > 0)
        intervals.push_back(fastest);
    return intervals;
}

int tightStride(PixelFormat format, int width)
{
    switch (format) {
    case PixelFormat::BGR24:
    case PixelFormat::RGB24: return width * 3;
    case PixelFormat::YUYV: return width * 2;
    case PixelFormat::NV12:
    case PixelFormat::YU12: return width;
    case PixelFormat::MJPEG: return 0;
    }
    return 0;
}

std::size_t deviceFrameBytes(PixelFormat format, int width, int height, std::uint32_t bytesPerLine)
{
    const std::size_t firstRow = std::max<std::size_t>(bytesPerLine, static_cast<std::size_t>(tightStride(format, width)));
    std::size_t total = 0;
    for (int plane = 0; plane < planeCount(format); ++plane) {
        const PlaneRows rows = planeRows(format, plane, width, height, firstRow);
        total += rows.rowBytes * static_cast<std::size_t>(rows.rows);
    }
    return total;
}

void copyTight(PixelFormat format, int width, int height, const std::uint8_t* src, std::uint32_t bytesPerLine,
               std::uint8_t* dst)
{
    const std::size_t tightFirst = static_cast<std::size_t>(tightStride(format, width));
    const std::size_t firstRow = std::max<std::size_t>(bytesPerLine, tightFirst);
    if (firstRow == tightFirst) {
        std::memcpy(dst, src, frameBytes(format, width, height));
        return;
    }
    for (int plane = 0; plane < planeCount(format); ++plane) {
        const PlaneRows from = planeRows(format, plane, width, height, firstRow);
        const PlaneRows to = planeRows(format, plane, width, height, tightFirst);
        for (int row = 0; row < from.rows; ++row) {
            std::memcpy(dst, src, to.rowBytes);
            src += from.rowBytes;
            dst += to.rowBytes;
        }
    }
}

} // namespace capwindow
