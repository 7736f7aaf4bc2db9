// Per-pixel loops: built for speed, as they run on every frame of a recording.
#pragma GCC optimize("O3")
#include "capwindow/recording/frame_planes.h"

#include <algorithm>

namespace capwindow {
namespace {

inline std::uint8_t clampByte(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// 16..235 to 0..255, and 16..240 around 128 to 0..255 (BT.601 limited to full range).
inline std::uint8_t lumaFull(int y)
{
    return clampByte(((y - 16) * 298 + 128) >> 8);
}

inline std::uint8_t chromaFull(int c)
{
    return clampByte((((c - 128) * 291 + 128) >> 8) + 128);
}

void lumaRow(const std::uint8_t* src, std::uint8_t* dst, int width)
{
    for (int x = 0; x < width; ++x)
        dst[x] = lumaFull(src[x]);
}

void chromaRow(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int width)
{
    for (int x = 0; x < width; ++x)
        dst[x] = chromaFull((a[x] + b[x] + 1) >> 1);
}

void yuyvToI420(const Frame& frame, const I420Planes& dst)
{
    const int w = frame.width, h = frame.height, cw = (w + 1) / 2;
    for (int y = 0; y < h; y += 2) {
        const std::uint8_t* r0 = frame.bytes() + static_cast<std::size_t>(frame.stride) * y;
        const std::uint8_t* r1 = y + 1 < h ? r0 + frame.stride : r0;
        std::uint8_t* y0 = dst.y + static_cast<std::size_t>(dst.yStride) * y;
        std::uint8_t* y1 = y + 1 < h ? y0 + dst.yStride : nullptr;
        std::uint8_t* u = dst.u + static_cast<std::size_t>(dst.cStride) * (y / 2);
        std::uint8_t* v = dst.v + static_cast<std::size_t>(dst.cStride) * (y / 2);
        for (int x = 0; x < cw; ++x) {
            const std::uint8_t* p0 = r0 + 4 * x;
            const std::uint8_t* p1 = r1 + 4 * x;
            y0[2 * x] = lumaFull(p0[0]);
            if (2 * x + 1 < w)
                y0[2 * x + 1] = lumaFull(p0[2]);
            u[x] = chromaFull((p0[1] + p1[1] + 1) >> 1);
            v[x] = chromaFull((p0[3] + p1[3] + 1) >> 1);
        }
        if (y1) {
            for (int x = 0; x < cw; ++x) {
                y1[2 * x] = lumaFull(r1[4 * x]);
                if (2 * x + 1 < w)
                    y1[2 * x + 1] = lumaFull(r1[4 * x + 2]);
            }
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
        for (int x = 0; x < cw; ++x) {
            u[x] = chromaFull(uv[2 * x]);
            v[x] = chromaFull(uv[2 * x + 1]);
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
        chromaRow(u, u, dst.u + static_cast<std::size_t>(dst.cStride) * y, cw);
        chromaRow(v, v, dst.v + static_cast<std::size_t>(dst.cStride) * y, cw);
    }
}

} // namespace

bool framePlanes(const Frame& frame, FramePlanes* planes)
{
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0 || frame.format == PixelFormat::MJPEG)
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
        planes->stride[1] = static_cast<int>(cw);
        planes->data[2] = planes->data[1] + cw * ch;
        planes->stride[2] = static_cast<int>(cw);
        need += 2 * cw * ch;
    }
    return frame.size >= need && frame.data.size() >= need;
}

bool yuvToFullRangeI420(const Frame& frame, const I420Planes& dst)
{
    FramePlanes p;
    if (!framePlanes(frame, &p))
        return false;
    switch (frame.format) {
    case PixelFormat::YUYV: yuyvToI420(frame, dst); return true;
    case PixelFormat::NV12: nv12ToI420(p, frame.width, frame.height, dst); return true;
    case PixelFormat::YU12: i420ToI420(p, frame.width, frame.height, dst); return true;
    default: return false;
    }
}

} // namespace capwindow
