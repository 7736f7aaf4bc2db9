#include "capwindow/media/sequence_strip.h"

#include <algorithm>
#include <cstring>

namespace capwindow {
namespace {

constexpr int kCells = 32;
constexpr int kMinRows = 8;
// A cell whose mean luma lies strictly between these is neither black nor white. Black
// and white cells stay far outside after JPEG at quality 50 or 4:2:0 subsampling; a
// picture without a strip almost always has some cell in between.
constexpr int kAmbiguousLow = 64;
constexpr int kAmbiguousHigh = 192;
constexpr int kThreshold = 128;

// Luma of a BGR pixel, BT.601 weights, full range.
inline int lumaOfBgr(const std::uint8_t* p)
{
    return (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8;
}

template <int BytesPerPixel, typename Luma>
std::optional<std::uint32_t> decode(const std::uint8_t* pixels, int width, int height, int stride, Luma luma)
{
    if (!pixels || !canCarrySequenceStrip(width, height) || stride < width * BytesPerPixel)
        return std::nullopt;
    const int rows = sequenceStripRows(height);
    const int y0 = rows / 4, y1 = rows - rows / 4;
    std::uint32_t value = 0;
    for (int i = 0; i < kCells; ++i) {
        const StripCell cell = sequenceStripCell(i, width);
        const int quarter = (cell.x1 - cell.x0) / 4;
        const int x0 = cell.x0 + quarter, x1 = cell.x1 - quarter;
        long sum = 0;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
            for (int x = x0; x < x1; ++x)
                sum += luma(row + static_cast<std::size_t>(x) * BytesPerPixel);
        }
        const long count = static_cast<long>(y1 - y0) * (x1 - x0);
        // Compare sums instead of a rounded mean: mean > t  <=>  sum > t * count.
        if (sum > kAmbiguousLow * count && sum < kAmbiguousHigh * count)
            return std::nullopt;
        value = (value << 1) | (sum > kThreshold * count ? 1u : 0u);
    }
    return value;
}

} // namespace

int sequenceStripRows(int height)
{
    return std::min(height, std::max(kMinRows, height / 8));
}

StripCell sequenceStripCell(int index, int width)
{
    return {index * width / kCells, (index + 1) * width / kCells};
}

bool canCarrySequenceStrip(int width, int height)
{
    return width >= kCells && height >= kMinRows;
}

void encodeSequenceStrip(std::uint8_t* pixels, int width, int height, int stride, std::uint32_t sequence)
{
    if (!pixels || !canCarrySequenceStrip(width, height))
        return;
    const int rows = sequenceStripRows(height);
    for (int i = 0; i < kCells; ++i) {
        const StripCell cell = sequenceStripCell(i, width);
        const std::uint8_t level = (sequence >> (kCells - 1 - i)) & 1u ? 255 : 0;
        std::memset(pixels + static_cast<std::size_t>(cell.x0) * 3, level,
                    static_cast<std::size_t>(cell.x1 - cell.x0) * 3);
    }
    for (int y = 1; y < rows; ++y)
        std::memcpy(pixels + static_cast<std::size_t>(y) * stride, pixels, static_cast<std::size_t>(width) * 3);
}

std::optional<std::uint32_t> decodeSequenceStrip(const std::uint8_t* bgr, int width, int height, int stride)
{
    return decode<3>(bgr, width, height, stride, lumaOfBgr);
}

std::optional<std::uint32_t> decodeSequenceStripLuma(const std::uint8_t* luma, int width, int height, int stride)
{
    return decode<1>(luma, width, height, stride, [](const std::uint8_t* p) { return int{*p}; });
}

} // namespace capwindow
