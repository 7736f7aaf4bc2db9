/*
 * Writes clipped rectangles of one colour straight into a frame buffer that the caller owns and
 * must keep alive. The Rgb form of fill converts the colour to the buffer's byte layout and passes
 * it to the PixelColour form. That one builds the first row pixel by pixel and, where it can,
 * copies those bytes to the rows below.
 */
#include "capwindow/drivers/test_pattern_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capwindow {
namespace {

// Clamping comes before the cast, which would otherwise wrap values outside a byte.
std::uint8_t clampByte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

PatternCanvas::PatternCanvas(PixelFormat format, int width, int height, int stride, std::uint8_t* data)
    : format_(format), width_(width), height_(height), stride_(stride), data_(data)
{
}

bool PatternCanvas::supports(PixelFormat format)
{
    return format == PixelFormat::BGR24 || format == PixelFormat::RGB24 || format == PixelFormat::YUYV;
}

PixelColour PatternCanvas::convert(PixelFormat format, Rgb c)
{
    PixelColour out;
    switch (format) {
    case PixelFormat::RGB24:
        out.bytes[0] = c.r, out.bytes[1] = c.g, out.bytes[2] = c.b;
        break;
    case PixelFormat::YUYV: {
        // White (255, 255, 255) gives Y = 16 + 219 = 235 and U = V = 128, as the chroma weights
        // add up to zero; black gives 16, 128, 128.
        const double r = c.r, g = c.g, b = c.b;
        out.bytes[0] = clampByte(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
        out.bytes[1] = clampByte(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
        out.bytes[2] = clampByte(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
        break;
    }
    default:
        out.bytes[0] = c.b, out.bytes[1] = c.g, out.bytes[2] = c.r;
        break;
    }
    return out;
}

void PatternCanvas::fill(int x, int y, int w, int h, Rgb colour)
{
    fill(x, y, w, h, convert(format_, colour));
}

void PatternCanvas::fill(int x, int y, int w, int h, const PixelColour& colour)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
    // Also catches zero or negative sizes and rectangles wholly outside the image.
    if (x0 >= x1 || y0 >= y1 || !data_)
        return;
    std::uint8_t* first = data_ + static_cast<std::size_t>(y0) * stride_;
    std::size_t begin = 0, end = 0; // byte range of the first row that the fill writes
    if (format_ == PixelFormat::YUYV) {
        // Pairs of pixels share U and V; luma is per pixel.
        const int pair0 = x0 / 2, pair1 = (x1 + 1) / 2;
        auto writeRow = [&](std::uint8_t* line) {
            for (int pair = pair0; pair < pair1; ++pair) {
                std::uint8_t* p = line + static_cast<std::size_t>(pair) * 4;
                if (2 * pair >= x0)
                    p[0] = colour.bytes[0];
                if (2 * pair + 1 < x1)
                    p[2] = colour.bytes[0];
                p[1] = colour.bytes[1];
                p[3] = colour.bytes[2];
            }
        };
        writeRow(first);
        begin = static_cast<std::size_t>(pair0) * 4;
        end = static_cast<std::size_t>(pair1) * 4;
        // A pair cut by an odd edge keeps its other pixel's luma, which differs per row.
        if ((x0 % 2) != 0 || (x1 % 2) != 0) {
            for (int row = y0 + 1; row < y1; ++row)
                writeRow(data_ + static_cast<std::size_t>(row) * stride_);
            return;
        }
    } else {
        for (int col = x0; col < x1; ++col)
            std::memcpy(first + static_cast<std::size_t>(col) * 3, colour.bytes, 3);
        begin = static_cast<std::size_t>(x0) * 3;
        end = static_cast<std::size_t>(x1) * 3;
    }
    // Only the filled bytes are copied, so pixels beside the rectangle and any padding at the
    // row's end stay as they were.
    for (int row = y0 + 1; row < y1; ++row)
        std::memcpy(data_ + static_cast<std::size_t>(row) * stride_ + begin, first + begin, end - begin);
}

} // namespace capwindow
