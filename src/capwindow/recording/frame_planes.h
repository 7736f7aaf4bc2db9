#pragma once
// Plane layout of raw frames, and the conversion of camera YUV (limited range) into the full-range
// 4:2:0 planes that JPEG stores.
#include "capwindow/media/frame.h"

#include <cstdint>

namespace capwindow {

struct FramePlanes {
    const std::uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
};

// The planes of a raw frame (one for packed formats); false when the frame is too small for
// its size and format, or is MJPEG.
bool framePlanes(const Frame& frame, FramePlanes* planes);

// Destination planes for I420, caller-owned.
struct I420Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    int yStride, cStride;
};

// Converts a YUYV, NV12 or YU12 frame to full-range I420 (the JPEG range). False for other formats.
bool yuvToFullRangeI420(const Frame& frame, const I420Planes& dst);

} // namespace capwindow
