#pragma once
// Translations between V4L2's descriptions of video and the engine's.
#include "capwindow/engine/frame.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace capwindow {

// The engine's pixel format for a V4L2 fourcc; none for formats the engine cannot use.
// JPEG and MJPG both map to MJPEG.
std::optional<PixelFormat> pixelFormatFromFourcc(std::uint32_t fourcc);

// A frame interval in seconds (num/den) as microseconds; 0 when den is 0.
std::uint32_t fractToMicroseconds(const v4l2_fract& interval);
v4l2_fract microsecondsToFract(std::uint32_t microseconds);

// Sizes offered for a device that announces a range of sizes rather than a list:
// the usual camera sizes inside the range that fit its step, and the largest size.
std::vector<std::pair<int, int>> commonSizesWithin(const v4l2_frmsize_stepwise& range);

// Frame intervals offered for a range of intervals: the usual rates inside it,
// fastest first; the fastest interval of the range when none fits.
std::vector<std::uint32_t> commonIntervalsWithin(const v4l2_frmival_stepwise& range);

// Bytes a raw frame occupies in a device buffer with rows of `bytesPerLine`.
std::size_t deviceFrameBytes(PixelFormat format, int width, int height, std::uint32_t bytesPerLine);

// Bytes of one row of the first plane, tightly packed.
int tightStride(PixelFormat format, int width);

// Copies a raw frame from a device buffer with rows of `bytesPerLine` into `dst` with
// tightly packed rows and planes (frameBytes(format, width, height) bytes).
void copyTight(PixelFormat format, int width, int height, const std::uint8_t* src, std::uint32_t bytesPerLine,
               std::uint8_t* dst);

} // namespace capwindow
