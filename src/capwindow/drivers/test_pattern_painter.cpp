/*
 * Builds a frame in layers, each drawn over the one before. prepare() works out the stride and the
 * layout and renders the background into a buffer as large as one frame; paint() copies that
 * buffer and draws the strip, the box, the time and the optional flash on top. A successful
 * prepare() has to come first, since paint() takes all its sizes from what prepare() stored.
 * paint() changes no member, so a frame depends only on its arguments and the last successful
 * prepare().
 */
#include "capwindow/drivers/test_pattern_painter.h"

#include "capwindow/drivers/test_pattern_canvas.h"
#include "capwindow/media/pixel_font.h"
#include "capwindow/media/sequence_strip.h"

#include <algorithm>
#include <cstring>

namespace capwindow {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr std::uint8_t k75 = 191; // 75% of full scale
constexpr Rgb kBars[7] = {
    {k75, k75, k75}, {k75, k75, 0}, {0, k75, k75}, {0, k75, 0}, {k75, 0, k75}, {k75, 0, 0}, {0, 0, k75},
};
constexpr int kTimeChars = 12; // "HH:MM:SS.mmm"

int bytesPerPixelRow(PixelFormat format, int width)
{
    // YUYV packs two pixels into four bytes; any other format is counted as three bytes a pixel. A
    // 320-pixel row is 640 or 960 bytes, without padding.
    return format == PixelFormat::YUYV ? width * 2 : width * 3;
}

} // namespace

TestPatternLayout TestPatternLayout::forSize(int width, int height)
{
    TestPatternLayout l;
    l.stripRows = sequenceStripRows(height);
    l.barsTop = l.stripRows;
    // Three quarters of the height, so 180 of 240 rows; max() keeps the bars' height from going
    // negative.
    l.barsBottom = std::max(l.barsTop, height * 3 / 4);
    const int barsHeight = l.barsBottom - l.barsTop;
    l.boxSide = std::max(2, barsHeight / 3);
    l.boxY = l.barsTop + (barsHeight - l.boxSide) / 2;
    const int glyphAdvance = kGlyphWidth + 1;
    // Each glyph is followed by one blank column except the last, hence the - 1.
    const int textUnits = kTimeChars * glyphAdvance - 1;
    // The height asks for one step per 80 rows (240 rows: 3) and the width may lower it. It never
    // falls below 1, even where the text is then wider than the frame.
    l.textScale = std::max(1, std::min(height / 80, (width - 8) / (textUnits + 4)));
    l.textX = std::max(0, (width - textUnits * l.textScale) / 2);
    l.textY = l.barsBottom + std::max(0, (height - l.barsBottom - kGlyphHeight * l.textScale) / 2);
    return l;
}

bool TestPatternPainter::prepare(const VideoFormat& format, TestPatternKind kind)
{
    // Checked before any member changes, so a refused format leaves the previous one usable.
    if (!PatternCanvas::supports(format.format) || format.width <= 0 || format.height <= 0)
        return false;
    format_ = format;
    kind_ = kind;
    stride_ = bytesPerPixelRow(format.format, format.width);
    layout_ = TestPatternLayout::forSize(format.width, format.height);
    background_.assign(static_cast<std::size_t>(stride_) * format.height, 0);

    PatternCanvas canvas(format.format, format.width, format.height, stride_, background_.data());
    const int w = format.width, h = format.height;
    // Needed although the buffer is zeroed: in YUYV, zero bytes are not black.
    canvas.fill(0, 0, w, h, kBlack);
    const int top = layout_.barsTop, rows = layout_.barsBottom - layout_.barsTop;
    switch (kind) {
    case TestPatternKind::ColourBars:
        // Each edge is computed from the left, so neighbouring bars meet exactly and rounding
        // never adds up: at width 320 the edges are 0, 45, 91, 137, 182, 228, 274 and 320.
        for (int i = 0; i < 7; ++i)
            canvas.fill(i * w / 7, top, (i + 1) * w / 7 - i * w / 7, rows, kBars[i]);
        break;
    case TestPatternKind::GreyRamp:
        for (int x = 0; x < w; ++x) {
            // Dividing by w - 1 makes the last column exactly 255; a frame one pixel wide would
            // divide by zero.
            const auto level = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
            canvas.fill(x, top, 1, rows, Rgb{level, level, level});
        }
        break;
    case TestPatternKind::Black:
        break;
    }
    return true;
}

int TestPatternPainter::boxX(std::uint64_t sequence) const
{
    const int travel = format_.width - layout_.boxSide;
    if (travel <= 0)
        return 0;
    // The box moves right by this much per frame and wraps round to the left edge. At width 320
    // the step is 4; with a travel of 270, sequence 67 gives 268, and 68 gives 272 % 271 = 1,
    // rounded down to 0.
    const std::uint64_t step = static_cast<std::uint64_t>(std::max(2, format_.width / 80));
    // Even, so that a YUYV pixel pair is never split by the box's left edge.
    return static_cast<int>((sequence * step) % static_cast<std::uint64_t>(travel + 1)) & ~1;
}

int TestPatternPainter::flashSide() const
{
    // The smallest of the rows below the bars, the columns left of the time and a quarter of the
    // width, so the flash never covers the time. It is 0 when the text starts at column 0.
    return std::min({format_.height - layout_.barsBottom, layout_.textX, format_.width / 4}) & ~1;
}

void TestPatternPainter::paint(std::uint8_t* dst, std::uint64_t sequence, std::string_view timeText, bool flash) const
{
    const int w = format_.width, h = format_.height;
    const TestPatternLayout& l = layout_;
    // The strip overwrites its rows entirely, so the background is copied below it only.
    const std::size_t stripBytes = static_cast<std::size_t>(stride_) * l.stripRows;
    std::memcpy(dst + stripBytes, background_.data() + stripBytes, background_.size() - stripBytes);

    PatternCanvas canvas(format_.format, w, h, stride_, dst);
    const PixelColour white = PatternCanvas::convert(format_.format, kWhite);
    const PixelColour black = PatternCanvas::convert(format_.format, kBlack);

    // Only the low 32 bits fit, so the strip starts again from 0 after 2^32 frames.
    const auto bits = static_cast<std::uint32_t>(sequence);
    for (int i = 0; i < 32; ++i) {
        const StripCell cell = sequenceStripCell(i, w);
        // The highest bit is leftmost: sequence 5 turns cells 29 and 31 white.
        canvas.fill(cell.x0, 0, cell.x1 - cell.x0, l.stripRows, (bits >> (31 - i)) & 1u ? white : black);
    }
    if (!canCarrySequenceStrip(w, h)) // too narrow for cells: leave the band black
        canvas.fill(0, 0, w, l.stripRows, black);

    const int x = boxX(sequence);
    const int border = std::max(1, l.boxSide / 10);
    canvas.fill(x, l.boxY, l.boxSide, l.boxSide, white);
    // Blackening the inside after the white square leaves a frame: a side of 40 has a border of 4
    // around 32 black pixels.
    canvas.fill(x + border, l.boxY + border, l.boxSide - 2 * border, l.boxSide - 2 * border, black);

    const int s = l.textScale;
    int penX = l.textX;
    for (char c : timeText) {
        const Glyph glyph = glyphFor(c);
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                // Bit 0x10 is the leftmost column of a glyph row. Each set bit becomes a square of
                // s by s pixels; clear bits leave the background as it is.
                if (glyph[static_cast<std::size_t>(row)] & (0x10 >> col))
                    canvas.fill(penX + col * s, l.textY + row * s, s, s, white);
            }
        }
        // The same advance as in forSize(), or the text would no longer be centred.
        penX += (kGlyphWidth + 1) * s;
    }
    if (flash)
        canvas.fill(0, l.barsBottom, flashSide(), flashSide(), white);
}

} // namespace capwindow
