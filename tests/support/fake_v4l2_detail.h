#pragma once
// Helpers shared by the parts of the fake V4L2 device: errno results, fixed-size names,
// and the layout of raw images in a device's buffers.
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fakev4l2::detail {

// Spacing of the buffers' mmap offsets.
inline constexpr std::uint32_t kOffsetStep = 0x100000;

inline int fail(int error)
{
    errno = error;
    return -1;
}

inline void copyName(__u8* dst, std::size_t size, const std::string& text)
{
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(size - 1, text.size()));
}

inline std::uint32_t fractUs(const v4l2_fract& f)
{
    return f.denominator ? static_cast<std::uint32_t>(std::llround(1e6 * f.numerator / f.denominator)) : 0;
}

inline void layOut(v4l2_pix_format& pix, std::uint32_t padding)
{
    const std::uint32_t w = pix.width, h = pix.height, ch = (h + 1) / 2;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV: pix.bytesperline = w * 2 + padding; pix.sizeimage = pix.bytesperline * h; break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: pix.bytesperline = w * 3 + padding; pix.sizeimage = pix.bytesperline * h; break;
    case V4L2_PIX_FMT_NV12: pix.bytesperline = w + padding; pix.sizeimage = pix.bytesperline * (h + ch); break;
    case V4L2_PIX_FMT_YUV420:
        pix.bytesperline = w + padding;
        pix.sizeimage = pix.bytesperline * h + 2 * (pix.bytesperline / 2) * ch;
        break;
    default: pix.bytesperline = 0; pix.sizeimage = w * h * 2 + 4096; break;
    }
    pix.field = V4L2_FIELD_NONE;
    pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
}

// Bytes of a raw image without row padding; 0 for compressed formats.
inline std::size_t tightBytes(const v4l2_pix_format& pix)
{
    const std::size_t w = pix.width, h = pix.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV: return w * h * 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return w * h * 3;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420: return w * h + 2 * cw * ch;
    default: return 0;
    }
}

// Lays a tight raw image out with the device's rows of bytesperline (half of it for
// the chroma planes of YU12); the padding bytes are 0xEE.
inline void padRows(const v4l2_pix_format& pix, const std::vector<std::uint8_t>& tight, std::vector<std::uint8_t>& out)
{
    const std::size_t w = pix.width, h = pix.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::fill(out.begin(), out.end(), 0xEE);
    struct Plane {
        std::size_t rowBytes, rows, stride;
    };
    std::vector<Plane> planes;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV: planes = {{w * 2, h, pix.bytesperline}}; break;
    case V4L2_PIX_FMT_NV12: planes = {{w, h, pix.bytesperline}, {2 * cw, ch, pix.bytesperline}}; break;
    case V4L2_PIX_FMT_YUV420:
        planes = {{w, h, pix.bytesperline}, {cw, ch, pix.bytesperline / 2}, {cw, ch, pix.bytesperline / 2}};
        break;
    default: planes = {{w * 3, h, pix.bytesperline}}; break;
    }
    const std::uint8_t* src = tight.data();
    std::uint8_t* dst = out.data();
    for (const Plane& plane : planes) {
        for (std::size_t row = 0; row < plane.rows; ++row)
            std::memcpy(dst + row * plane.stride, src + row * plane.rowBytes, plane.rowBytes);
        src += plane.rowBytes * plane.rows;
        dst += plane.stride * plane.rows;
    }
}

inline bool isMenu(std::uint32_t type)
{
    return type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

} // namespace fakev4l2::detail
