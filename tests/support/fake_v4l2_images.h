#pragma once
// Test images as a camera would send them.
#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

namespace fakev4l2 {

// A frame of one colour in a V4L2 format, as a camera would send it: BT.601 limited
// range for YUV, a baseline 4:2:0 JPEG for MJPG/JPEG.
std::vector<std::uint8_t> solidImage(std::uint32_t fourcc, int width, int height, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b);

} // namespace fakev4l2
