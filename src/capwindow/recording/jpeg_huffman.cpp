#include "capwindow/recording/jpeg_huffman.h"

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
    constexpr int kEntries = 257;
    std::array<std::uint64_t, kEntries> freq{};
    for (int i = 0; i < 256; ++i)
        freq[static_cast<std::size_t>(i)] = frequencies[static_cast<std::size_t>(i)];
    freq[256] = 1;
    std::array<int, kEntries> codeSize{};
    std::array<int, kEntries> chain{}; // next symbol of the same subtree, -1 at its end
    chain.fill(-1);
    for (;;) {
        // The least frequent entry (ties: the higher symbol), then the next least frequent.
        int c1 = -1, c2 = -1;
        for (int i = 0; i < kEntries; ++i)
            if (freq[static_cast<std::size_t>(i)] && (c1 < 0 || freq[static_cast<std::size_t>(i)] <= freq[static_cast<std::size_t>(c1)]))
                c1 = i;
        for (int i = 0; i < kEntries; ++i)
            if (freq[static_cast<std::size_t>(i)] && i != c1 &&
                (c2 < 0 || freq[static_cast<std::size_t>(i)] <= freq[static_cast<std::size_t>(c2)]))
                c2 = i;
        if (c2 < 0)
            break;
        freq[static_cast<std::size_t>(c1)] += freq[static_cast<std::size_t>(c2)];
        freq[static_cast<std::size_t>(c2)] = 0;
        for (int s = c1;; s = chain[static_cast<std::size_t>(s)]) {
            ++codeSize[static_cast<std::size_t>(s)];
            if (chain[static_cast<std::size_t>(s)] < 0) {
                chain[static_cast<std::size_t>(s)] = c2; // append the other subtree
                break;
            }
        }
        for (int s = c2; s >= 0; s = chain[static_cast<std::size_t>(s)])
            ++codeSize[static_cast<std::size_t>(s)];
    }

    // Codes longer than 16 bits: move pairs of the longest codes up, as the JPEG standard
    // describes, which keeps the code complete.
    std::array<int, 64> count{};
    for (int i = 0; i < kEntries; ++i)
        if (codeSize[static_cast<std::size_t>(i)])
            ++count[static_cast<std::size_t>(codeSize[static_cast<std::size_t>(i)])];
    for (int length = 63; length > 16; --length)
        while (count[static_cast<std::size_t>(length)] > 0) {
            int j = length - 2;
            while (count[static_cast<std::size_t>(j)] == 0)
                --j;
            count[static_cast<std::size_t>(length)] -= 2;
            ++count[static_cast<std::size_t>(length - 1)];
            count[static_cast<std::size_t>(j + 1)] += 2;
            --count[static_cast<std::size_t>(j)];
        }
    // Drop the reserved symbol: it holds one of the longest codes.
    int longest = 16;
    while (longest > 0 && count[static_cast<std::size_t>(longest)] == 0)
        --longest;
    if (longest > 0)
        --count[static_cast<std::size_t>(longest)];

    HuffmanTable table;
    for (int length = 1; length <= 16; ++length)
        table.bits[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(count[static_cast<std::size_t>(length)]);
    // Symbols in order of their original code length, which may now differ from the adjusted
    // counts; the order is what matters: the shortest codes go to the most frequent symbols.
    std::size_t next = 0;
    for (int length = 1; length < 64; ++length)
        for (int s = 0; s < 256; ++s)
            if (codeSize[static_cast<std::size_t>(s)] == length && next < table.symbols.size())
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
