#pragma once
// The benchmarks' test picture: smooth gradients, edges and fine noise in every channel, so
// JPEG has real work to do (a flat test card compresses unrealistically well).
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

inline std::vector<std::uint8_t> naturalBgr(int w, int h, unsigned seed)
{
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool box = ((x / 97) + (y / 61) + static_cast<int>(seed)) % 5 == 0;
            const int r = (x * 255 / w + noise(random) + (box ? 60 : 0));
            const int g = (y * 255 / h + noise(random));
            const int b = ((x + y) * 255 / (w + h) + noise(random) + (box ? -40 : 0));
            std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    return bgr;
}

} // namespace bench
