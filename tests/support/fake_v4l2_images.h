#pragma once
// Test images as a camera would send them.
#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

namespace fakev4l2 {

// A frame of one colour in a V4L2 format, as a camera would send it: BT.601 limited
// range for YUV, a baseline 4:2:0 JPEG for MJPG/JPEG.
// A picture of four 75% colours, one per quadrant (red top left, green top right, blue
// bottom left, white bottom right), in a raw V4L2 format with tight rows and planes: YUV
// and GREY in BT.601 limited range (chroma taken at the top-left pixel of each cell),
// RGB565 little-endian, 8-bit Bayer with each site's own colour.
struct Rgb {
    int r, g, b;
};
inline constexpr Rgb kQuadrants[2][2] = {{{191, 0, 0}, {0, 191, 0}}, {{0, 0, 191}, {191, 191, 191}}};
std::vector<std::uint8_t> quadrantImage(std::uint32_t fourcc, int width, int height);

std::vector<std::uint8_t> solidImage(std::uint32_t fourcc, int width, int height, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b);

} // namespace fakev4l2
