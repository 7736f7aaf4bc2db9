#include "support/fake_v4l2_images.h"

#include <turbojpeg.h>

#include <cmath>
#include <stdexcept>

namespace fakev4l2 {

std::vector<std::uint8_t> solidImage(std::uint32_t fourcc, int width, int height, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b)
{
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const double y = 16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b) / 255;
    const double u = 128 + 224 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255;
    const double v = 128 + 224 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255;
    const auto Y = static_cast<std::uint8_t>(std::lround(y));
    const auto U = static_cast<std::uint8_t>(std::lround(u));
    const auto V = static_cast<std::uint8_t>(std::lround(v));
    std::vector<std::uint8_t> image;
    switch (fourcc) {
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: {
        const bool rgb = fourcc == V4L2_PIX_FMT_RGB24;
        for (std::size_t i = 0; i < w * h; ++i) {
            image.push_back(rgb ? r : b);
            image.push_back(g);
            image.push_back(rgb ? b : r);
        }
        break;
    }
    case V4L2_PIX_FMT_YUYV:
        for (std::size_t i = 0; i < w * h / 2; ++i)
            image.insert(image.end(), {Y, U, Y, V});
        break;
    case V4L2_PIX_FMT_NV12:
        image.assign(w * h, Y);
        for (std::size_t i = 0; i < cw * ch; ++i)
            image.insert(image.end(), {U, V});
        break;
    case V4L2_PIX_FMT_YUV420:
        image.assign(w * h, Y);
        image.insert(image.end(), cw * ch, U);
        image.insert(image.end(), cw * ch, V);
        break;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: {
        const std::vector<std::uint8_t> rgb = solidImage(V4L2_PIX_FMT_RGB24, width, height, r, g, b);
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 95, 0) == 0)
            image.assign(jpeg, jpeg + size);
        tjFree(jpeg);
        tjDestroy(encoder);
        break;
    }
    default: throw std::logic_error("solidImage: unknown fourcc");
    }
    return image;
}

} // namespace fakev4l2
