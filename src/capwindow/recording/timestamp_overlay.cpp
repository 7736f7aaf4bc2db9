/*
 * Draws a line of text into a raw frame as solid figures on a solid box, overwriting the pixels in
 * place. drawTimestamp finds the frame's planes, has overlayBox place the box, then asks Ink about
 * each box pixel and writes the light or dark value that suits the format. The text is made
 * separately: frameWallSeconds gives a frame's wall-clock second, and timestampText turns such a
 * second into local time.
 */
#include "capwindow/recording/timestamp_overlay.h"

#include "capwindow/media/pixel_font.h"
#include "capwindow/recording/frame_planes.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace capwindow {
namespace {

constexpr int kCellWidth = kGlyphWidth + 1; // a blank column between characters

// Black and white in each format's range: camera YUV is limited range.
constexpr std::uint8_t kLumaInk = 235, kLumaBox = 16, kChromaNeutral = 128;

// Whether the font pixel under (px, py), box coordinates, is ink.
class Ink {
public:
    Ink(const std::string& text, const OverlayBox& box) : text_(text), box_(box) {}
    bool at(int px, int py) const
    {
        const int fx = (px - box_.padding) / box_.scale, fy = (py - box_.padding) / box_.scale;
        // Tested on px and py themselves because division truncates toward zero: at scale 2 the
        // pixel just left of the text gives -1 / 2 = 0 and would pass for the first font column.
        if (px < box_.padding || py < box_.padding || fy >= kGlyphHeight)
            return false;
        const std::size_t index = static_cast<std::size_t>(fx / kCellWidth);
        const int gx = fx % kCellWidth;
        if (index >= text_.size() || gx >= kGlyphWidth)
            return false;
        // A glyph row keeps its leftmost column in the highest of its kGlyphWidth bits.
        return (glyphFor(text_[index])[static_cast<std::size_t>(fy)] >> (kGlyphWidth - 1 - gx)) & 1;
    }

private:
    // Held by reference, so the text and the box must outlive this object.
    const std::string& text_;
    const OverlayBox& box_;
};

} // namespace

std::string timestampText(std::int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::int64_t frameWallSeconds(const Frame& frame)
{
    using namespace std::chrono;
    const std::int64_t ageUs = steadyNowUs() - frame.timestampUs;
    const std::int64_t nowUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t us = nowUs - ageUs;
    // Rounds down before 1970 too: -1 us gives -1000000 / 1000000 = -1, where plain division would
    // give 0.
    return us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
}

OverlayBox overlayBox(int width, int height, Corner corner, std::size_t characters)
{
    OverlayBox box;
    const int chars = static_cast<int>(std::max<std::size_t>(characters, 1));
    // Two picture pixels per font pixel at 320x240 and up to 720p, eight at 4K.
    box.scale = std::max(2, height / 270);
    const auto measure = [&] {
        box.padding = box.scale * 2;
        box.width = (chars * kCellWidth - 1) * box.scale + 2 * box.padding;
        box.height = kGlyphHeight * box.scale + 2 * box.padding;
    };
    measure();
    // Only the width shrinks the scale. Text still too wide at scale 1 loses its right end to the
    // cap below.
    while (box.scale > 1 && box.width > width) {
        --box.scale;
        measure();
    }
    box.width = std::min(box.width + (box.width & 1), width & ~1);
    box.height = std::min(box.height + (box.height & 1), height & ~1);
    const int margin = box.scale * 4;
    const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
    const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
    box.x = right ? width - box.width - margin : margin;
    box.y = bottom ? height - box.height - margin : margin;
    // Box and margin together can exceed the picture, which makes a right or bottom position
    // negative; the clamp then gives up margin to keep the box inside. Rounding down to even
    // cannot push it out again.
    box.x = std::clamp(box.x, 0, std::max(0, width - box.width)) & ~1;
    box.y = std::clamp(box.y, 0, std::max(0, height - box.height)) & ~1;
    return box;
}

bool drawTimestamp(Frame& frame, const std::string& text, Corner corner)
{
    FramePlanes planes;
    if (!framePlanes(frame, &planes))
        return false;
    const OverlayBox box = overlayBox(frame.width, frame.height, corner, text.size());
    const Ink ink(text, box);
    const auto row = [&](int plane, int y) { return const_cast<std::uint8_t*>(planes.data[plane]) + std::size_t(y) * std::size_t(planes.stride[plane]); };
    switch (frame.format) {
    case PixelFormat::BGR24:
    case PixelFormat::RGB24:
        for (int y = 0; y < box.height; ++y) {
            std::uint8_t* p = row(0, box.y + y) + std::size_t(box.x) * 3;
            for (int x = 0; x < box.width; ++x, p += 3)
                p[0] = p[1] = p[2] = ink.at(x, y) ? 255 : 0;
        }
        return true;
    case PixelFormat::YUYV:
        for (int y = 0; y < box.height; ++y) {
            std::uint8_t* p = row(0, box.y + y) + std::size_t(box.x) * 2;
            for (int x = 0; x < box.width; ++x, p += 2) {
                p[0] = ink.at(x, y) ? kLumaInk : kLumaBox;
                // This byte is U and V in turn, shared by two pixels; the even x and width make
                // the box cover whole pairs.
                p[1] = kChromaNeutral;
            }
        }
        return true;
    case PixelFormat::NV12:
    case PixelFormat::YU12:
        for (int y = 0; y < box.height; ++y) {
            std::uint8_t* p = row(0, box.y + y) + box.x;
            for (int x = 0; x < box.width; ++x)
                p[x] = ink.at(x, y) ? kLumaInk : kLumaBox;
        }
        for (int y = box.y / 2; y < (box.y + box.height) / 2; ++y) {
            if (frame.format == PixelFormat::NV12) {
                // Interleaved U and V take as many bytes as there are luma pixels: for x = 8 and
                // width 200, 200 bytes from byte 8, against 100 from byte 4 in each YU12 chroma
                // plane.
                std::fill_n(row(1, y) + box.x, box.width, kChromaNeutral);
            } else {
                std::fill_n(row(1, y) + box.x / 2, box.width / 2, kChromaNeutral);
                std::fill_n(row(2, y) + box.x / 2, box.width / 2, kChromaNeutral);
            }
        }
        return true;
    default: return false;
    }
}

} // namespace capwindow
