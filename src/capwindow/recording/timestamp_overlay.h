#pragma once
// The date and time drawn into a picture: white figures on a black box in a corner, scaled
// with the picture so they stay legible from 320x240 to 4K and through any codec.
#include "capwindow/media/frame.h"
#include "capwindow/recording/compression.h"

#include <cstdint>
#include <string>

namespace capwindow {

// "2026-12-18 09:05:07", local time.
std::string timestampText(std::int64_t unixSeconds);

// The wall-clock second a frame was captured at (its timestamp is on the steady clock).
std::int64_t frameWallSeconds(const Frame& frame);

// Where the box goes: its top-left corner and size in pixels, and the size of one font pixel.
// Even coordinates and sizes, so that 4:2:0 chroma covers the box exactly.
struct OverlayBox {
    int x = 0, y = 0, width = 0, height = 0;
    int scale = 1;
    int padding = 0;
};
OverlayBox overlayBox(int width, int height, Corner corner, std::size_t characters);

// Draws `text` into a raw frame (BGR24, RGB24, YUYV, NV12, YU12). False for compressed frames
// or a frame too small for its format.
bool drawTimestamp(Frame& frame, const std::string& text, Corner corner);

} // namespace capwindow
