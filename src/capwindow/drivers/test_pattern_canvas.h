#pragma once
// Solid rectangles drawn straight into a frame buffer of any of the test pattern's pixel
// formats (BGR24, RGB24, YUYV), so the pattern never converts a whole frame.
#include "capwindow/media/frame.h"

#include <cstdint>

namespace capwindow {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A colour in the canvas's own byte layout, computed once per fill.
struct PixelColour {
    std::uint8_t bytes[3] = {}; // BGR24: B,G,R; RGB24: R,G,B; YUYV: Y,U,V
};

class PatternCanvas {
public:
    PatternCanvas(PixelFormat format, int width, int height, int stride, std::uint8_t* data);

    // BGR24, RGB24 and YUYV; other formats cannot be drawn.
    static bool supports(PixelFormat format);
    // YUYV uses BT.601 limited range (16-235), as cameras deliver it.
    static PixelColour convert(PixelFormat format, Rgb colour);

    // Fills [x, x+w) x [y, y+h), clipped to the image. In YUYV, a pixel pair cut by the
    // rectangle's edge takes the new colour's chroma.
    void fill(int x, int y, int w, int h, Rgb colour);
    void fill(int x, int y, int w, int h, const PixelColour& colour);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    PixelFormat format_;
    int width_, height_, stride_;
    std::uint8_t* data_;
};

} // namespace capwindow
