#pragma once
// Draws the test pattern's frames: a still background (colour bars, a grey ramp or
// black) rendered once per format, and per frame only what moves: the sequence strip,
// a box that sweeps across the bars, and the time of day.
#include "capwindow/drivers/driver.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace capwindow {

enum class TestPatternKind : int {
    ColourBars = 0, // 75% bars: white, yellow, cyan, green, magenta, red, blue
    GreyRamp = 1,   // black to white, left to right
    Black = 2,
};
inline constexpr int kTestPatternKinds = 3;

// Where things are in a frame of a given size.
struct TestPatternLayout {
    int stripRows = 0;            // rows [0, stripRows): the sequence strip
    int barsTop = 0, barsBottom = 0; // rows of the background proper
    int boxSide = 0, boxY = 0;    // the moving box, within the bars
    int textScale = 0, textX = 0, textY = 0; // the time of day, below the bars

    static TestPatternLayout forSize(int width, int height);
};

class TestPatternPainter {
public:
    // Renders the background for this format and pattern. False when the pixel format
    // cannot be drawn or the size is not positive.
    bool prepare(const VideoFormat& format, TestPatternKind kind);

    const VideoFormat& format() const { return format_; }
    TestPatternKind kind() const { return kind_; }
    int stride() const { return stride_; }
    std::size_t frameSize() const { return background_.size(); }
    const TestPatternLayout& layout() const { return layout_; }

    // Left edge of the moving box in the frame with this sequence number.
    int boxX(std::uint64_t sequence) const;

    // Paints one frame into `dst` (frameSize() bytes, rows of stride() bytes). An empty
    // time text draws no time. The text may hold digits, ':' , '.' and spaces. `flash` draws
    // the sync mark's flash: a white square in the bottom-left corner, below the bars.
    void paint(std::uint8_t* dst, std::uint64_t sequence, std::string_view timeText, bool flash = false) const;
    // The flash square: columns [0, side) of rows [barsBottom, barsBottom + side).
    int flashSide() const;

private:
    VideoFormat format_;
    TestPatternKind kind_ = TestPatternKind::ColourBars;
    int stride_ = 0;
    TestPatternLayout layout_;
    std::vector<std::uint8_t> background_;
};

} // namespace capwindow
