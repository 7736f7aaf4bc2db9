#pragma once
// Huffman tables for baseline JPEG, in the form a JPEG file stores them: bits[k] codes of
// length k (k = 1..16), then the symbols in order of code length.
//
// The encoder reuses the tables it measured on one frame for the frames that follow. Those
// frames may contain symbols the measured frame never used, and a symbol without a code
// cannot be written, so a reused table is first completed: every symbol a baseline encoder
// may emit gets a code, the measured symbols keep codes close to their measured lengths, and
// the unseen ones take the longest codes.
#include <array>
#include <cstdint>

namespace capwindow {

struct HuffmanTable {
    std::array<std::uint8_t, 17> bits{}; // bits[0] unused
    std::array<std::uint8_t, 256> symbols{};

    int symbolCount() const;
    // Code length of each symbol, 0 for a symbol without a code.
    std::array<int, 256> codeLengths() const;
};

enum class HuffmanClass { Dc, Ac };

// The optimal code, no code longer than 16 bits and the all-ones code left unused (as JPEG
// requires), for symbols with the given frequencies; symbols of frequency 0 get no code.
// Equal frequencies give the lower symbol the shorter code.
HuffmanTable optimalHuffmanTable(const std::array<std::uint64_t, 256>& frequencies);

// A table that codes every symbol of the class (DC: sizes 0 to 11; AC: end of block, run of
// sixteen zeros, and every run 0-15 with size 1-10), shaped after `measured`.
HuffmanTable completedHuffmanTable(const HuffmanTable& measured, HuffmanClass kind);

// True when `symbol` may occur in baseline 8-bit data of that class.
bool isBaselineSymbol(HuffmanClass kind, int symbol);

} // namespace capwindow
