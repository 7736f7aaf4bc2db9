#pragma once
// A small grey picture: what activity is measured on (a frame reduced to a few thousand
// luma samples).
#include <cstdint>
#include <vector>

namespace activity {

struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height, rows top-down, no padding

    bool empty() const { return width <= 0 || height <= 0; }
};

} // namespace activity
