#include "capwindow/drivers/v4l2_frame_unpack.h"

#include "capwindow/drivers/v4l2_formats.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace capwindow {
namespace {

constexpr int kMaxDimension = 16384;

// One colour plane of the device's image: where its rows start and how far apart they are.
struct Plane {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    std::size_t rowBytes = 0;
    std::size_t rows = 0;
};

// The colour planes of a fourcc: bytes per row and rows of each, and how a device spaces
// the rows of the later planes when all of them share one memory plane.
struct Shape {
    int count = 0;
    std::array<std::size_t, 3> rowBytes{};
    std::array<std::size_t, 3> rows{};
    bool halfStrideChroma = false; // planar 4:2:0: chroma rows are half the luma's bytesperline
};

bool shapeOf(std::uint32_t fourcc, std::size_t w, std::size_t h, Shape& s)
{
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_RGB565: s = {1, {w * 2}, {h}}; return true;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: s = {1, {w * 3}, {h}}; return true;
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: s = {1, {w}, {h}}; return true;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV12M:
    case V4L2_PIX_FMT_NV21M: s = {2, {w, 2 * cw}, {h, ch}}; return true;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YUV420M:
    case V4L2_PIX_FMT_YVU420M: s = {3, {w, cw, cw}, {h, ch, ch}, true}; return true;
    default: return false;
    }
}

bool fits(const std::uint8_t* base, std::size_t bytes, const Plane& p)
{
    const std::size_t need = p.stride * (p.rows - 1) + p.rowBytes;
    return p.data >= base && static_cast<std::size_t>(p.data - base) <= bytes &&
           need <= bytes - static_cast<std::size_t>(p.data - base);
}

// Finds the colour planes in the memory planes: all in one (each after the other), or
// one memory plane each. False when they do not fit.
bool locate(const Shape& s, std::span<const DevicePlane> memory, std::array<Plane, 3>& planes)
{
    if (memory.size() == 1) {
        const DevicePlane& m = memory[0];
        if (!m.data)
            return false;
        const std::size_t lumaStride = std::max<std::size_t>(m.bytesPerLine, s.rowBytes[0]);
        const std::uint8_t* at = m.data;
        for (int i = 0; i < s.count; ++i) {
            std::size_t stride = lumaStride;
            if (i > 0)
                stride = std::max(s.halfStrideChroma ? lumaStride / 2 : lumaStride, s.rowBytes[i]);
            planes[i] = {at, stride, s.rowBytes[i], s.rows[i]};
            if (!fits(m.data, m.bytes, planes[i]))
                return false;
            // A plane ends after its last row's padding, where the next one begins.
            if (i + 1 < s.count) {
                const std::size_t span = stride * s.rows[i];
                if (span > m.bytes - static_cast<std::size_t>(at - m.data))
                    return false;
                at += span;
            }
        }
        return true;
    }
    if (memory.size() != static_cast<std::size_t>(s.count))
        return false;
    for (int i = 0; i < s.count; ++i) {
        const DevicePlane& m = memory[static_cast<std::size_t>(i)];
        if (!m.data)
            return false;
        planes[i] = {m.data, std::max<std::size_t>(m.bytesPerLine, s.rowBytes[i]), s.rowBytes[i], s.rows[i]};
        if (!fits(m.data, m.bytes, planes[i]))
            return false;
    }
    return true;
}

// Copies a plane's rows tightly to dst; returns the end of what was written.
std::uint8_t* copyRows(const Plane& p, std::uint8_t* dst)
{
    for (std::size_t row = 0; row < p.rows; ++row, dst += p.rowBytes)
        std::memcpy(dst, p.data + row * p.stride, p.rowBytes);
    return dst;
}

// Swaps each pair of bytes: UYVY to YUYV, V,U pairs to U,V.
std::uint8_t* copyRowsSwappingPairs(const Plane& p, std::uint8_t* dst)
{
    for (std::size_t row = 0; row < p.rows; ++row, dst += p.rowBytes) {
        const std::uint8_t* src = p.data + row * p.stride;
        std::size_t x = 0;
        for (; x + 1 < p.rowBytes; x += 2) {
            dst[x] = src[x + 1];
            dst[x + 1] = src[x];
        }
        if (x < p.rowBytes)
            dst[x] = src[x];
    }
    return dst;
}

void greyToI420(const Plane& y, bool fullRange, std::uint8_t* dst, std::size_t chromaBytes)
{
    if (!fullRange) {
        dst = copyRows(y, dst);
    } else {
        // 0-255 into the 16-235 of the engine's YUV frames.
        std::array<std::uint8_t, 256> limited{};
        for (int v = 0; v < 256; ++v)
            limited[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(16 + (v * 219 + 127) / 255);
        for (std::size_t row = 0; row < y.rows; ++row, dst += y.rowBytes) {
            const std::uint8_t* src = y.data + row * y.stride;
            for (std::size_t x = 0; x < y.rowBytes; ++x)
                dst[x] = limited[src[x]];
        }
    }
    std::memset(dst, 128, chromaBytes);
}

// Little-endian 5:6:5 to B,G,R; each field widened by repeating its top bits.
void rgb565ToBgr24(const Plane& p, std::uint8_t* dst)
{
    const std::size_t width = p.rowBytes / 2;
    for (std::size_t row = 0; row < p.rows; ++row) {
        const std::uint8_t* src = p.data + row * p.stride;
        for (std::size_t x = 0; x < width; ++x, dst += 3) {
            const unsigned v = src[2 * x] | (static_cast<unsigned>(src[2 * x + 1]) << 8);
            const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
            dst[0] = static_cast<std::uint8_t>(b << 3 | b >> 2);
            dst[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
            dst[2] = static_cast<std::uint8_t>(r << 3 | r >> 2);
        }
    }
}

AVPixelFormat bayerFormat(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_SBGGR8: return AV_PIX_FMT_BAYER_BGGR8;
    case V4L2_PIX_FMT_SGBRG8: return AV_PIX_FMT_BAYER_GBRG8;
    case V4L2_PIX_FMT_SGRBG8: return AV_PIX_FMT_BAYER_GRBG8;
    case V4L2_PIX_FMT_SRGGB8: return AV_PIX_FMT_BAYER_RGGB8;
    default: return AV_PIX_FMT_NONE;
    }
}

} // namespace

struct V4l2FrameUnpacker::Impl {
    SwsContext* sws = nullptr;
    ~Impl() { sws_freeContext(sws); }

    // libswscale's Bayer path interpolates each 2x2 cell from its neighbours (bilinear);
    // it works on whole cells, so the mosaic has an even width and height.
    bool demosaic(const DeviceImage& image, const Plane& p, std::uint8_t* dst)
    {
        if (image.width % 2 || image.height % 2 || image.width < 4 || image.height < 4)
            return false;
        sws = sws_getCachedContext(sws, image.width, image.height, bayerFormat(image.fourcc), image.width,
                                   image.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws)
            return false;
        const std::uint8_t* src[4] = {p.data, nullptr, nullptr, nullptr};
        const int srcStride[4] = {static_cast<int>(p.stride), 0, 0, 0};
        std::uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
        const int outStride[4] = {image.width * 3, 0, 0, 0};
        return sws_scale(sws, src, srcStride, 0, image.height, out, outStride) == image.height;
    }
};

V4l2FrameUnpacker::V4l2FrameUnpacker() : impl_(std::make_unique<Impl>()) {}
V4l2FrameUnpacker::~V4l2FrameUnpacker() = default;

bool V4l2FrameUnpacker::unpack(const DeviceImage& image, std::span<const DevicePlane> memory, std::uint8_t* dst)
{
    if (!dst || image.width <= 0 || image.height <= 0 || image.width > kMaxDimension || image.height > kMaxDimension)
        return false;
    Shape shape;
    std::array<Plane, 3> planes{};
    if (!shapeOf(image.fourcc, static_cast<std::size_t>(image.width), static_cast<std::size_t>(image.height), shape) ||
        !locate(shape, memory, planes))
        return false;
    switch (image.fourcc) {
    case V4L2_PIX_FMT_UYVY: copyRowsSwappingPairs(planes[0], dst); return true;
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV21M: copyRowsSwappingPairs(planes[1], copyRows(planes[0], dst)); return true;
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YVU420M: copyRows(planes[1], copyRows(planes[2], copyRows(planes[0], dst))); return true;
    case V4L2_PIX_FMT_GREY: {
        const std::size_t chroma = 2 * ((planes[0].rowBytes + 1) / 2) * ((planes[0].rows + 1) / 2);
        greyToI420(planes[0], image.fullRange, dst, chroma);
        return true;
    }
    case V4L2_PIX_FMT_RGB565: rgb565ToBgr24(planes[0], dst); return true;
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: return impl_->demosaic(image, planes[0], dst);
    default:
        for (int i = 0; i < shape.count; ++i)
            dst = copyRows(planes[static_cast<std::size_t>(i)], dst);
        return true;
    }
}

} // namespace capwindow
