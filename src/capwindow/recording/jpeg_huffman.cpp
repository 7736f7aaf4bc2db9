#include "capwindow/recording/jpeg_huffman.h"

#include <algorithm>

namespace capwindow {

int HuffmanTable::symbolCount() const
{
    int count = 0;
    for (int length = 1; length <= 16; ++length)
        count += bits[static_cast<std::size_t>(length)];
    return count;
}

std::array<int, 256> HuffmanTable::codeLengths() const
{
    std::array<int, 256> lengths{};
    std::size_t next = 0;
    for (int length = 1; length <= 16; ++length)
        for (int i = 0; i < bits[static_cast<std::size_t>(length)] && next < symbols.size(); ++i)
            lengths[symbols[next++]] = length;
    return lengths;
}

bool isBaselineSymbol(HuffmanClass kind, int symbol)
{
    if (kind == HuffmanClass::Dc)
        return symbol >= 0 && symbol <= 11;
    const int run = symbol >> 4, size = symbol & 15;
    return symbol == 0x00 || symbol == 0xF0 || (run <= 15 && size >= 1 && size <= 10);
}

HuffmanTable optimalHuffmanTable(const std::array<std::uint64_t, 256>& frequencies)
{
    // Merge the two least frequent entries until one is left, counting for every symbol how
    // often it took part (its code length). Entry 256 is a reserved symbol of frequency 1:
    // it takes the all-ones code, which JPEG forbids, and is dropped at the end.
    constexpr std::size_t kEntries = 257;
    constexpr std::size_t kNone = kEntries;
    std::array<std::uint64_t, kEntries> freq{};
    std::copy(frequencies.begin(), frequencies.end(), freq.begin());
    freq[256] = 1;
    std::array<int, kEntries> codeSize{};
    std::array<std::size_t, kEntries> chain{}; // next symbol of the same subtree, kNone at its end
    chain.fill(kNone);
    for (;;) {
        // The least frequent entry (ties: the higher symbol), then the next least frequent.
        std::size_t c1 = kNone, c2 = kNone;
        for (std::size_t i = 0; i < kEntries; ++i)
            if (freq[i] && (c1 == kNone || freq[i] <= freq[c1]))
                c1 = i;
        for (std::size_t i = 0; i < kEntries; ++i)
            if (freq[i] && i != c1 && (c2 == kNone || freq[i] <= freq[c2]))
                c2 = i;
        if (c2 == kNone)
            break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        std::size_t s = c1;
        for (;; s = chain[s]) {
            ++codeSize[s];
            if (chain[s] == kNone)
                break;
        }
        chain[s] = c2; // the other subtree follows
        for (s = c2; s != kNone; s = chain[s])
            ++codeSize[s];
    }

    // Codes longer than 16 bits: move pairs of the longest codes up, as the JPEG standard
    // describes, which keeps the code complete.
    std::array<int, 64> count{};
    for (const int size : codeSize)
        if (size)
            ++count[static_cast<std::size_t>(size)];
    for (std::size_t length = 63; length > 16; --length)
        while (count[length] > 0) {
            std::size_t j = length - 2;
            while (count[j] == 0)
                --j;
            count[length] -= 2;
            ++count[length - 1];
            count[j + 1] += 2;
            --count[j];
        }
    // Drop the reserved symbol: it holds one of the longest codes.
    std::size_t longest = 16;
    while (longest > 0 && count[longest] == 0)
        --longest;
    if (longest > 0)
        --count[longest];

    HuffmanTable table;
    for (std::size_t length = 1; length <= 16; ++length)
        table.bits[length] = static_cast<std::uint8_t>(count[length]);
    // Symbols in order of their original code length: the adjusted lengths keep that order,
    // so the shortest codes still go to the most frequent symbols.
    std::size_t next = 0;
    for (int length = 1; length < 64; ++length)
        for (std::size_t s = 0; s < 256; ++s)
            if (codeSize[s] == length && next < table.symbols.size())
                table.symbols[next++] = static_cast<std::uint8_t>(s);
    return table;
}

HuffmanTable completedHuffmanTable(const HuffmanTable& measured, HuffmanClass kind)
{
    // A measured code of length L stands for a share of about 2^-L of the symbols; unseen
    // symbols get a share far below any measured one, so they take the longest codes.
    const std::array<int, 256> lengths = measured.codeLengths();
    std::array<std::uint64_t, 256> frequencies{};
    for (int s = 0; s < 256; ++s) {
        if (!isBaselineSymbol(kind, s))
            continue;
        const int length = lengths[static_cast<std::size_t>(s)];
        frequencies[static_cast<std::size_t>(s)] = length > 0 ? std::uint64_t{1} << (32 - length) : 1;
    }
    return optimalHuffmanTable(frequencies);
}

} // namespace capwindow
