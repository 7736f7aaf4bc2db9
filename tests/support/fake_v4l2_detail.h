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

// One colour plane of a raw image: bytes of a row, rows, and the device's row spacing.
struct PlaneShape {
    std::size_t rowBytes, rows, stride;
};

// The multi-planar formats that keep each colour plane in a memory plane of its own.
inline bool separatePlanes(std::uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_NV12M || fourcc == V4L2_PIX_FMT_NV21M || fourcc == V4L2_PIX_FMT_YUV420M ||
           fourcc == V4L2_PIX_FMT_YVU420M;
}

// The colour planes of a raw format with first-plane rows of `stride` bytes (0: tight);
// chroma rows of planar 4:2:0 are half as long, as V4L2 has it. Empty for compressed formats.
inline std::vector<PlaneShape> planeShapes(std::uint32_t fourcc, std::size_t w, std::size_t h, std::size_t stride)
{
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto at = [&](std::size_t rowBytes) { return std::max(stride, rowBytes); };
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_RGB565: return {{w * 2, h, at(w * 2)}};
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return {{w * 3, h, at(w * 3)}};
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: return {{w, h, at(w)}};
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV12M:
    case V4L2_PIX_FMT_NV21M: return {{w, h, at(w)}, {2 * cw, ch, std::max(at(w), 2 * cw)}};
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YUV420M:
    case V4L2_PIX_FMT_YVU420M: {
        const std::size_t chroma = std::max(at(w) / 2, cw);
        return {{w, h, at(w)}, {cw, ch, chroma}, {cw, ch, chroma}};
    }
    default: return {};
    }
}

inline void layOut(v4l2_pix_format& pix, std::uint32_t padding)
{
    const auto shapes = planeShapes(pix.pixelformat, pix.width, pix.height, 0);
    if (shapes.empty()) {
        pix.bytesperline = 0;
        pix.sizeimage = pix.width * pix.height * 2 + 4096;
    } else {
        pix.bytesperline = static_cast<std::uint32_t>(shapes[0].rowBytes + padding);
        pix.sizeimage = 0;
        for (const PlaneShape& plane : planeShapes(pix.pixelformat, pix.width, pix.height, pix.bytesperline))
            pix.sizeimage += static_cast<std::uint32_t>(plane.stride * plane.rows);
    }
    pix.field = V4L2_FIELD_NONE;
    pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
}

// Bytes of a raw image without row padding; 0 for compressed formats.
inline std::size_t tightBytes(const v4l2_pix_format& pix)
{
    std::size_t bytes = 0;
    for (const PlaneShape& plane : planeShapes(pix.pixelformat, pix.width, pix.height, 0))
        bytes += plane.rowBytes * plane.rows;
    return bytes;
}

// Where each colour plane starts in a buffer: one after the other, or (formats with
// separate planes) each in its own memory plane at `planeStarts`.
inline std::vector<std::size_t> planeOffsets(const v4l2_pix_format& pix, const std::vector<std::size_t>& planeStarts)
{
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    const auto shapes = planeShapes(pix.pixelformat, pix.width, pix.height, pix.bytesperline);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        offsets.push_back(separatePlanes(pix.pixelformat) ? planeStarts.at(i) : at);
        at += shapes[i].stride * shapes[i].rows;
    }
    return offsets;
}

// Lays a tight raw image out with the device's rows of bytesperline (half of it for the
// chroma planes of planar 4:2:0); the padding bytes are 0xEE.
inline void padRows(const v4l2_pix_format& pix, const std::vector<std::uint8_t>& tight, std::vector<std::uint8_t>& out,
                    const std::vector<std::size_t>& planeStarts = {})
{
    std::fill(out.begin(), out.end(), 0xEE);
    const auto shapes = planeShapes(pix.pixelformat, pix.width, pix.height, pix.bytesperline);
    const auto offsets = planeOffsets(pix, planeStarts);
    const std::uint8_t* src = tight.data();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        std::uint8_t* dst = out.data() + offsets[i];
        for (std::size_t row = 0; row < shapes[i].rows; ++row)
            std::memcpy(dst + row * shapes[i].stride, src + row * shapes[i].rowBytes, shapes[i].rowBytes);
        src += shapes[i].rowBytes * shapes[i].rows;
    }
}

inline bool isMenu(std::uint32_t type)
{
    return type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

} // namespace fakev4l2::detail
