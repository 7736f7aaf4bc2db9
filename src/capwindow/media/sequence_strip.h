#pragma once
// The sequence strip: a frame's sequence number drawn as 32 black-or-white cells across
// the top band of the picture, so that a test (or a person with a screenshot) can tell
// exactly which frame it is looking at, even after lossy compression.
//
// Layout, shared with tests/support/sequence_strip.py (keep both the same):
// - the band is rows [0, max(8, H/8)) of an image H rows high (all rows if H < 8);
// - cell i (0..31) spans x in [i*W/32, (i+1)*W/32), integer division;
// - cell i is white (255,255,255) when bit 31-i of the low 32 bits of the sequence
//   number is 1, black (0,0,0) otherwise; the most significant bit is on the left.
// Decoding takes, for each cell, the mean luma of its centre half (horizontally) over
// the centre half of the band's rows; above 128 reads as 1.
#include <cstdint>
#include <optional>

namespace capwindow {

// Rows of the band in an image `height` rows high.
int sequenceStripRows(int height);

struct StripCell {
    int x0 = 0; // first column
    int x1 = 0; // one past the last column
};
StripCell sequenceStripCell(int index, int width);

// True when an image of this size is large enough to carry a strip (each cell at least
// one pixel wide).
bool canCarrySequenceStrip(int width, int height);

// Draws the strip into a packed 24-bit image (BGR or RGB: black and white read the same).
// Does nothing when the image is too small.
void encodeSequenceStrip(std::uint8_t* pixels, int width, int height, int stride, std::uint32_t sequence);

// Reads the strip from a packed BGR24 image. Empty when the image is too small or when a
// cell is neither clearly dark nor clearly light (no strip there, or a damaged one).
std::optional<std::uint32_t> decodeSequenceStrip(const std::uint8_t* bgr, int width, int height, int stride);

// The same from a luma (grey) plane, e.g. the Y plane of a YUV frame.
std::optional<std::uint32_t> decodeSequenceStripLuma(const std::uint8_t* luma, int width, int height,
                                                     int stride);

} // namespace capwindow
