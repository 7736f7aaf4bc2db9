#pragma once
// Translations between V4L2's descriptions of video and the engine's.
#include "capwindow/media/frame.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capwindow {

// The engine's pixel format for a V4L2 fourcc; none for formats the engine cannot use.
// JPEG and MJPG both map to MJPEG, H264 to H264; the other camera formats to the engine format they are
// unpacked into (v4l2_frame_unpack.h): UYVY to YUYV, NV21 and the multi-planar 4:2:0
// formats to NV12 or YU12, YV12 and GREY to YU12, RGB565 to BGR24, 8-bit Bayer to RGB24.
std::optional<PixelFormat> pixelFormatFromFourcc(std::uint32_t fourcc);

// Which fourcc serves an engine format best when a device offers several for it: lower
// is better (MJPG before JPEG, the engine's own layout before one that is rearranged,
// before one that is converted).
int fourccPreference(std::uint32_t fourcc);

// A name for people of a fourcc the driver converts or rearranges into another engine
// format ("UYVY", "Bayer RGGB", ...); empty for the engine's own formats, also when they
// come in separate planes (NV12M, YUV420M).
std::string convertedFormatName(std::uint32_t fourcc);

// A frame interval in seconds (num/den) as microseconds; 0 when den is 0.
std::uint32_t fractToMicroseconds(const v4l2_fract& interval);
v4l2_fract microsecondsToFract(std::uint32_t microseconds);

// Sizes offered for a device that announces a range of sizes rather than a list:
// the usual camera sizes inside the range that fit its step, and the largest size.
std::vector<std::pair<int, int>> commonSizesWithin(const v4l2_frmsize_stepwise& range);

// Frame intervals offered for a range of intervals: the usual rates inside it,
// fastest first; the fastest interval of the range when none fits.
std::vector<std::uint32_t> commonIntervalsWithin(const v4l2_frmival_stepwise& range);

// A picture format in the terms of either capture API: single-planar (v4l2_pix_format)
// or multi-planar (v4l2_pix_format_mplane, one memory plane per colour plane or all in one).
struct V4l2PixFormat {
    std::uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    bool fullRange = false; // the device says its samples span 0-255
    int memoryPlanes = 1;
    std::uint32_t bytesPerLine[VIDEO_MAX_PLANES] = {};
};

bool isMultiPlanar(v4l2_buf_type type);
// A request for S_FMT or TRY_FMT in the API of `type`.
v4l2_format formatRequest(v4l2_buf_type type, std::uint32_t fourcc, int width, int height);
V4l2PixFormat pixFormatOf(const v4l2_format& format);

// Bytes of one row of the first plane, tightly packed.
int tightStride(PixelFormat format, int width);

} // namespace capwindow
