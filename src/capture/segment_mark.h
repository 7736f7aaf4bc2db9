#pragma once
// The mark a monitoring segment carries in its own bytes: the token of the folder it was
// recorded for (random, made once per folder and kept with the folder's index) and the
// segment's order number there. The program hands it to the capture window before a segment
// (capSetSegmentMark); the AVI writer puts it in the file's header, so a file is known as this
// program's segment from its first byte on disk, whatever happens to its name, device or
// inode numbers afterwards (a remount, a chmod, a kill before the index says so).
//
// In the file it is a private chunk inside 'LIST hdrl', right after 'avih':
//   'RSEG' size 32: u32 version (1), 16 bytes token, u64 order, u32 0
// Players skip chunks they do not know (checked with ffprobe, GStreamer and MediaInfo).
//
// Header-only: the AVI writer (which writes it) and monitoring's storage (which reads it back)
// both use it, and neither links the other.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace capture {

struct SegmentMark {
    std::array<std::uint8_t, 16> token{};
    std::uint64_t order = 0;
    bool operator==(const SegmentMark&) const = default;
};

// The record of WM_CAP_SET_SEGMENT_MARK (wParam: its size, lParam: a pointer to it).
struct CAPSEGMENTMARK {
    std::uint8_t token[16];
    std::uint64_t order;
};
static_assert(sizeof(CAPSEGMENTMARK) == 24);

constexpr std::uint32_t kSegmentMarkChunkId = 0x47455352; // 'RSEG'
constexpr std::uint32_t kSegmentMarkPayload = 32;
constexpr std::uint32_t kSegmentMarkVersion = 1;
// The chunk lies within this many bytes of the file's start (RIFF, LIST hdrl, avih before it).
constexpr std::size_t kSegmentMarkSearchBytes = 4096;

namespace segment_mark_detail {
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
inline std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
} // namespace segment_mark_detail

// The whole chunk, header included (40 bytes).
inline std::vector<std::uint8_t> segmentMarkChunk(const SegmentMark& mark)
{
    using namespace segment_mark_detail;
    std::vector<std::uint8_t> out;
    put32(out, kSegmentMarkChunkId);
    put32(out, kSegmentMarkPayload);
    put32(out, kSegmentMarkVersion);
    out.insert(out.end(), mark.token.begin(), mark.token.end());
    put32(out, std::uint32_t(mark.order));
    put32(out, std::uint32_t(mark.order >> 32));
    put32(out, 0);
    return out;
}

// The mark in the first bytes of a file, walking its RIFF chunks (RIFF 'AVI ', LIST 'hdrl',
// then its chunks); none when the bytes are not an AVI that carries one.
inline std::optional<SegmentMark> findSegmentMark(const std::uint8_t* data, std::size_t size)
{
    using namespace segment_mark_detail;
    if (size < 24 || get32(data) != 0x46464952 /*RIFF*/ || get32(data + 8) != 0x20495641 /*AVI */
        || get32(data + 12) != 0x5453494c /*LIST*/ || get32(data + 20) != 0x6c726468 /*hdrl*/)
        return std::nullopt;
    const std::uint64_t hdrlEnd = std::min<std::uint64_t>(size, 20ull + get32(data + 16));
    std::uint64_t at = 24;
    while (at + 8 <= hdrlEnd) {
        const std::uint32_t id = get32(data + at);
        const std::uint32_t bytes = get32(data + at + 4);
        if (id == kSegmentMarkChunkId) {
            if (bytes != kSegmentMarkPayload || at + 8 + bytes > size || get32(data + at + 8) != kSegmentMarkVersion)
                return std::nullopt;
            SegmentMark mark;
            std::memcpy(mark.token.data(), data + at + 12, 16);
            mark.order = std::uint64_t(get32(data + at + 28)) | std::uint64_t(get32(data + at + 32)) << 32;
            return mark;
        }
        at += 8ull + bytes + (bytes & 1);
    }
    return std::nullopt;
}

} // namespace capture
