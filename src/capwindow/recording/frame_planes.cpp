/*
 * Finds where each plane of a raw frame lies in its single buffer, and turns limited-range camera
 * YUV into three full-range 4:2:0 planes. The conversion first asks framePlanes whether the buffer
 * really holds the whole picture, so the per-format loops run without bounds checks of their own.
 * Each loop takes whole groups of pixels through SSE2 where it has such a path and leaves the
 * remainder to shared lookup tables. The destination is not checked: it needs room for the full
 * luma plane and for chroma planes of half the width and height, rounded up, except that YUYV
 * widths must be even.
 */
#include "capwindow/recording/frame_planes.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capwindow {
namespace {

inline std::uint8_t clampByte(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// 16..235 to 0..255, and 16..240 around 128 to 0..255 (BT.601 limited to full range).
inline std::uint8_t lumaFull(int y)
{
    // 298/256 approximates 255/219 and the 128 rounds: 235 gives (219 * 298 + 128) >> 8 = 255, and
    // 16 gives 0. Samples below 16 come out negative, so the clamp is needed.
    return clampByte(((y - 16) * 298 + 128) >> 8);
}

inline std::uint8_t chromaFull(int c)
{
    // Scaling happens around 128 so that neutral grey stays exactly 128; 240 gives ((112 * 291 +
    // 128) >> 8) + 128 = 255, and anything higher is clamped.
    return clampByte((((c - 128) * 291 + 128) >> 8) + 128);
}

// Lookup tables: a table read per sample beats the arithmetic on plain x86-64.
struct RangeTables {
    std::uint8_t luma[256];
    std::uint8_t chromaSum[511]; // indexed by the sum of two chroma samples (their mean, rounded)
    RangeTables()
    {
        for (int i = 0; i < 256; ++i)
            luma[i] = lumaFull(i);
        // 511 entries cover every sum of two bytes, 0 to 510. Halves round up: samples 100 and 101
        // add to 201, which selects the entry for 101.
        for (int i = 0; i < 511; ++i)
            chromaSum[i] = chromaFull((i + 1) >> 1);
    }
};

const RangeTables& rangeTables()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static const RangeTables tables;
    return tables;
}

#if defined(__SSE2__)
// The same conversions on eight 16-bit samples at once: (v - offset) scaled in fixed point with
// rounding, then saturated to 0..255 when packed.
inline __m128i lumaFull8(__m128i y)
{
    // The shift by 7 keeps signed 16-bit lanes from overflowing: the largest value is (255 - 16) *
    // 128 + 55 = 30647. The high half of the product with 596 then divides by 65536, and 55 * 596
    // is about half of that, which rounds. For 235: 28087 * 596 / 65536 gives 255.
    const __m128i t = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(y, _mm_set1_epi16(16)), 7), _mm_set1_epi16(55));
    return _mm_mulhi_epi16(t, _mm_set1_epi16(596)); // x 255/219
}

inline __m128i chromaFull8(__m128i c)
{
    const __m128i t = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(c, _mm_set1_epi16(128)), 7), _mm_set1_epi16(56));
    return _mm_add_epi16(_mm_mulhi_epi16(t, _mm_set1_epi16(583)), _mm_set1_epi16(128)); // x 255/224
}

// Sixteen YUYV pixels of two rows: sixteen Y of the first row (and of the second when y1 is
// set) and eight U and V averaged over both rows.
inline void yuyv16(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0, std::uint8_t* y1,
                   std::uint8_t* u, std::uint8_t* v)
{
    // In little-endian 16-bit lanes each Y is the low byte and each U or V the high byte, so a
    // mask extracts luma and a shift by 8 extracts chroma.
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0),
                     _mm_packus_epi16(lumaFull8(_mm_and_si128(a0, low)), lumaFull8(_mm_and_si128(b0, low))));
    if (y1)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1),
                         _mm_packus_epi16(lumaFull8(_mm_and_si128(a1, low)), lumaFull8(_mm_and_si128(b1, low))));
    // This average rounds halves up, as the index of chromaSum does. When the caller passes the
    // same row twice, it returns that row's chroma unchanged.
    const __m128i uvA = _mm_avg_epu16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
    const __m128i uvB = _mm_avg_epu16(_mm_srli_epi16(b0, 8), _mm_srli_epi16(b1, 8));
    const __m128i uv = _mm_packus_epi16(uvA, uvB); // U0 V0 U1 V1 ... U7 V7
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm_packus_epi16(chromaFull8(_mm_and_si128(uv, low)), _mm_setzero_si128()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(chromaFull8(_mm_srli_epi16(uv, 8)), _mm_setzero_si128()));
}
#endif

void lumaRow(const std::uint8_t* src, std::uint8_t* dst, int width)
{
    const RangeTables& t = rangeTables();
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         _mm_packus_epi16(lumaFull8(_mm_unpacklo_epi8(p, zero)), lumaFull8(_mm_unpackhi_epi8(p, zero))));
    }
#endif
    // The last width % 16 samples, or the whole row without SSE2.
    for (; x < width; ++x)
        dst[x] = t.luma[src[x]];
}

void chromaRow(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int width)
{
    const RangeTables& t = rangeTables();
    for (int x = 0; x < width; ++x)
        dst[x] = t.chromaSum[a[x] + b[x]];
}

void yuyvToI420(const Frame& frame, const I420Planes& dst)
{
    const RangeTables& t = rangeTables();
    const int h = frame.height, pairs = frame.width / 2;
    for (int y = 0; y < h; y += 2) {
        const std::uint8_t* r0 = frame.bytes() + static_cast<std::size_t>(frame.stride) * y;
        // With an odd height the last row has no partner, so it stands in for its own second row
        // and y1 is null to suppress the second luma write. At height 481 the row y = 480 alone
        // fills chroma row 240.
        const std::uint8_t* r1 = y + 1 < h ? r0 + frame.stride : r0;
        std::uint8_t* y0 = dst.y + static_cast<std::size_t>(dst.yStride) * y;
        std::uint8_t* y1 = y + 1 < h ? y0 + dst.yStride : nullptr;
        std::uint8_t* u = dst.u + static_cast<std::size_t>(dst.cStride) * (y / 2);
        std::uint8_t* v = dst.v + static_cast<std::size_t>(dst.cStride) * (y / 2);
        int x = 0;
#if defined(__SSE2__)
        // x counts pixel pairs of four bytes, so eight pairs are 32 source bytes, 16 luma samples
        // per row and 8 samples in each chroma plane.
        for (; x + 8 <= pairs; x += 8)
            yuyv16(r0 + 4 * x, r1 + 4 * x, y0 + 2 * x, y1 ? y1 + 2 * x : nullptr, u + x, v + x);
#endif
        for (; x < pairs; ++x) {
            const std::uint8_t* p0 = r0 + 4 * x;
            const std::uint8_t* p1 = r1 + 4 * x;
            y0[2 * x] = t.luma[p0[0]];
            y0[2 * x + 1] = t.luma[p0[2]];
            if (y1) {
                y1[2 * x] = t.luma[p1[0]];
                y1[2 * x + 1] = t.luma[p1[2]];
            }
            u[x] = t.chromaSum[p0[1] + p1[1]];
            v[x] = t.chromaSum[p0[3] + p1[3]];
        }
    }
}

void nv12ToI420(const FramePlanes& p, int w, int h, const I420Planes& dst)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < h; ++y)
        lumaRow(p.data[0] + static_cast<std::size_t>(p.stride[0]) * y, dst.y + static_cast<std::size_t>(dst.yStride) * y, w);
    for (int y = 0; y < ch; ++y) {
        const std::uint8_t* uv = p.data[1] + static_cast<std::size_t>(p.stride[1]) * y;
        std::uint8_t* u = dst.u + static_cast<std::size_t>(dst.cStride) * y;
        std::uint8_t* v = dst.v + static_cast<std::size_t>(dst.cStride) * y;
        const RangeTables& t = rangeTables();
        for (int x = 0; x < cw; ++x) {
            // NV12 chroma is already subsampled, so nothing is averaged: doubling a sample selects
            // the table entry for that sample itself, since (2c + 1) >> 1 is c.
            u[x] = t.chromaSum[2 * uv[2 * x]];
            v[x] = t.chromaSum[2 * uv[2 * x + 1]];
        }
    }
}

void i420ToI420(const FramePlanes& p, int w, int h, const I420Planes& dst)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < h; ++y)
        lumaRow(p.data[0] + static_cast<std::size_t>(p.stride[0]) * y, dst.y + static_cast<std::size_t>(dst.yStride) * y, w);
    for (int y = 0; y < ch; ++y) {
        const std::uint8_t* u = p.data[1] + static_cast<std::size_t>(p.stride[1]) * y;
        const std::uint8_t* v = p.data[2] + static_cast<std::size_t>(p.stride[2]) * y;
        // Passing one row as both inputs makes the mean the sample itself, leaving only the range
        // conversion.
        chromaRow(u, u, dst.u + static_cast<std::size_t>(dst.cStride) * y, cw);
        chromaRow(v, v, dst.v + static_cast<std::size_t>(dst.cStride) * y, cw);
    }
}

} // namespace

// Fills in the plane pointers before the final size check, so after a false return their contents
// must not be used. The pointers refer to the frame's own bytes and last no longer than those do.
bool framePlanes(const Frame& frame, FramePlanes* planes)
{
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0 || frame.format == PixelFormat::MJPEG || frame.format == PixelFormat::H264)
        return false;
    const int bytesPerPixel = frame.format == PixelFormat::YUYV                                    ? 2
                              : frame.format == PixelFormat::BGR24 || frame.format == PixelFormat::RGB24 ? 3
                                                                                                         : 1;
    const std::size_t minRow = static_cast<std::size_t>(bytesPerPixel) * static_cast<std::size_t>(w);
    if (frame.stride < 0 || static_cast<std::size_t>(frame.stride) < minRow)
        return false;
    const auto stride = static_cast<std::size_t>(frame.stride);
    std::size_t need = stride * static_cast<std::size_t>(h);
    *planes = FramePlanes{};
    planes->data[0] = frame.bytes();
    planes->stride[0] = frame.stride;
    const std::size_t cw = (static_cast<std::size_t>(w) + 1) / 2, ch = (static_cast<std::size_t>(h) + 1) / 2;
    if (frame.format == PixelFormat::NV12) {
        planes->data[1] = frame.bytes() + need;
        planes->stride[1] = frame.stride;
        need += stride * ch;
    } else if (frame.format == PixelFormat::YU12) {
        planes->data[1] = frame.bytes() + need;
        // YU12 chroma rows are taken as tightly packed, whatever padding the luma stride has. A
        // 640x480 frame with stride 640 needs 307200 + 2 * 320 * 240 = 460800 bytes.
        planes->stride[1] = static_cast<int>(cw);
        planes->data[2] = planes->data[1] + cw * ch;
        planes->stride[2] = static_cast<int>(cw);
        need += 2 * cw * ch;
    }
    // Both the size the frame states and the bytes its buffer holds must cover every plane.
    return frame.size >= need && frame.data.size() >= need;
}

bool yuvToFullRangeI420(const Frame& frame, const I420Planes& dst)
{
    FramePlanes p;
    if (!framePlanes(frame, &p))
        return false;
    switch (frame.format) {
    case PixelFormat::YUYV:
        if (frame.width % 2)
            return false; // pixels come in pairs
        yuyvToI420(frame, dst);
        return true;
    case PixelFormat::NV12: nv12ToI420(p, frame.width, frame.height, dst); return true;
    case PixelFormat::YU12: i420ToI420(p, frame.width, frame.height, dst); return true;
    default: return false;
    }
}

} // namespace capwindow
