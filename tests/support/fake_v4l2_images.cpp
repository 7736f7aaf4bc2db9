/*
 * Builds test pictures in V4L2 pixel formats: one filled with a single colour, one with a
 * different colour in each quadrant. Both write their rows without padding, the tight layout that
 * the fake device can spread out to padded rows or separate planes. YUV formats use the BT.601
 * matrix in limited range, while RGB and Bayer formats carry the colour values directly. The
 * functions keep no state between calls, and a format they do not know throws std::logic_error.
 */
#include "support/fake_v4l2_images.h"

#include <turbojpeg.h>

#include <cmath>
#include <stdexcept>

namespace fakev4l2 {

std::vector<std::uint8_t> solidImage(std::uint32_t fourcc, int width, int height, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b)
{
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Chroma dimensions round up, so an odd edge still gets a sample: 5x3 pixels have 3x2 chroma
    // samples.
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Limited range: white gives Y 235 with U and V at 128, black gives Y 16, and pure red gives
    // 81, 90 and 240.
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
        // Each group of four bytes covers two pixels that share U and V, so 4x2 pixels take 4
        // groups, or 16 bytes.
        for (std::size_t i = 0; i < w * h / 2; ++i)
            image.insert(image.end(), {Y, U, Y, V});
        break;
    case V4L2_PIX_FMT_NV12:
        // All luma first, then U and V in turn: 4x2 pixels give 8 bytes of Y and 2 pairs, 12 bytes
        // in total.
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
        // The encoder is fed from the RGB24 case of this same function. JPEG is lossy, so the
        // decoded colours can differ slightly from the ones asked for.
        const std::vector<std::uint8_t> rgb = solidImage(V4L2_PIX_FMT_RGB24, width, height, r, g, b);
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // A pitch of 0 tells TurboJPEG that the rows are tightly packed. As jpeg starts out null,
        // the library allocates the output, which is why tjFree() releases it. If compression
        // fails, the image stays empty.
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

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// Rounds to the nearest value as solidImage() does, so both give the same bytes for a colour: pure
// green becomes 145, 54 and 34.
Yuv limited(const Rgb& c)
{
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
    return {byte(16 + 219 * (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255),
            byte(128 + 224 * (-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b) / 255),
            byte(128 + 224 * (0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b) / 255)};
}

// The colour of a Bayer site of `pattern` (e.g. "BGGR": the 2x2 cell's colours row by row).
int bayerSample(const char* pattern, const Rgb& c, int x, int y)
{
    // The parities of y and x select one of the four letters. In "GBRG", x=1, y=0 reads index 1,
    // blue, and x=0, y=1 reads index 2, red.
    switch (pattern[(y % 2) * 2 + x % 2]) {
    case 'R': return c.r;
    case 'G': return c.g;
    default: return c.b;
    }
}

} // namespace

std::vector<std::uint8_t> quadrantImage(std::uint32_t fourcc, int width, int height)
{
    const int w = width, h = height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // The halves split at w / 2 and h / 2, rounded down: at a width of 5, columns 0 and 1 are left
    // and 2 to 4 are right.
    auto at = [&](int x, int y) { return kQuadrants[y >= h / 2][x >= w / 2]; };
    std::vector<std::uint8_t> image;
    // Serves all the 4:2:0 formats: the two switches choose between paired and separate chroma,
    // and which of U and V comes first.
    auto planar = [&](bool interleaved, bool vFirst) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.push_back(limited(at(x, y)).y);
        std::vector<std::uint8_t> u, v;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                // Takes the top left pixel of each 2x2 block without averaging, so no mixed
                // colours arise at the quadrant borders. The coordinates stay inside the image for
                // odd sizes too: with a width of 5, the last one is 4.
                const Yuv c = limited(at(2 * x, 2 * y));
                u.push_back(c.u);
                v.push_back(c.v);
            }
        const auto& first = vFirst ? v : u;
        const auto& second = vFirst ? u : v;
        if (interleaved) {
            for (std::size_t i = 0; i < first.size(); ++i)
                image.insert(image.end(), {first[i], second[i]});
        } else {
            image.insert(image.end(), first.begin(), first.end());
            image.insert(image.end(), second.begin(), second.end());
        }
    };
    switch (fourcc) {
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = at(x, y);
                const bool rgb = fourcc == V4L2_PIX_FMT_RGB24;
                image.insert(image.end(), {static_cast<std::uint8_t>(rgb ? c.r : c.b), static_cast<std::uint8_t>(c.g),
                                           static_cast<std::uint8_t>(rgb ? c.b : c.r)});
            }
        break;
    case V4L2_PIX_FMT_RGB565:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = at(x, y);
                // Keeps the top 5, 6 and 5 bits. The colour 255, 128, 0 becomes 31, 32 and 0,
                // which is 0xFC00, stored low byte first as 00 FC.
                const unsigned v = static_cast<unsigned>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
                image.insert(image.end(), {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
            }
        break;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                // The pair takes its chroma from the left pixel; the right one contributes only
                // its luma.
                const Yuv a = limited(at(x, y)), b = limited(at(x + 1, y));
                if (fourcc == V4L2_PIX_FMT_YUYV)
                    image.insert(image.end(), {a.y, a.u, b.y, a.v});
                else
                    image.insert(image.end(), {a.u, a.y, a.v, b.y});
            }
        break;
    case V4L2_PIX_FMT_GREY:
        // Limited-range luma as in the YUV formats, so white is stored as 235 and not 255.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.push_back(limited(at(x, y)).y);
        break;
    case V4L2_PIX_FMT_NV12:
    // The M variants produce the same bytes in one run. Splitting them over memory planes is left
    // to the device, when it captures the frame.
    case V4L2_PIX_FMT_NV12M: planar(true, false); break;
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV21M: planar(true, true); break;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YUV420M: planar(false, false); break;
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YVU420M: planar(false, true); break;
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: {
        const char* pattern = fourcc == V4L2_PIX_FMT_SBGGR8   ? "BGGR"
                              : fourcc == V4L2_PIX_FMT_SGBRG8 ? "GBRG"
                              : fourcc == V4L2_PIX_FMT_SGRBG8 ? "GRBG"
                                                              : "RGGB";
        // One byte per pixel: each site keeps only the colour component that its filter lets
        // through, and the other two are dropped.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.push_back(static_cast<std::uint8_t>(bayerSample(pattern, at(x, y), x, y)));
        break;
    }
    default: throw std::logic_error("quadrantImage: unknown fourcc");
    }
    return image;
}

} // namespace fakev4l2
