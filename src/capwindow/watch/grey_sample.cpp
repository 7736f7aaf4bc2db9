/*
 * Reduces a video frame to a small grey picture by averaging square blocks of its brightness.
 * sample() checks the frame's dimensions, then sends MJPEG to Impl::jpeg(), which decodes through
 * TurboJPEG, and reads the raw formats in place once their buffer is known to be long enough. Both
 * paths meet in reduceBlocks(), which gets each brightness value from a small function suited to
 * the layout. The decompressor and its output buffer live on from frame to frame and are changed
 * without a lock, so one sampler must not be used by two threads at once.
 */
#include "capwindow/watch/grey_sample.h"

#include "capwindow/media/frame.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace capwindow {
namespace {

// Averages blocks of `step` x `step` samples of the frame's luma, `luma(x, y)`; within a block
// of 4 or more, every other sample of every other row.
template <typename Luma>
void reduceBlocks(int width, int height, int step, activity::GreyPicture& out, const Luma& luma)
{
    // Whole blocks only: columns and rows left over at the right and bottom are dropped. A width
    // of 1000 with a step of 6 gives 166 blocks and leaves out the last 4 columns.
    const int outWidth = width / step;
    const int outHeight = height / step;
    const int skip = step >= 4 ? 2 : 1;
    out.width = outWidth;
    out.height = outHeight;
    out.pixels.resize(static_cast<std::size_t>(outWidth) * outHeight);
    // The samples read in one block, rounded up per side to match the loops below. A step of 12
    // reads 6 x 6 = 36; a step of 5 reads offsets 0, 2 and 4, so 3 x 3 = 9. It must change
    // together with the loops, or the averages come out too bright or too dark.
    const int samples = ((step + skip - 1) / skip) * ((step + skip - 1) / skip);
    for (int oy = 0; oy < outHeight; ++oy) {
        for (int ox = 0; ox < outWidth; ++ox) {
            unsigned sum = 0;
            for (int y = oy * step; y < oy * step + step; y += skip)
                for (int x = ox * step; x < ox * step + step; x += skip)
                    sum += luma(x, y);
            out.pixels[static_cast<std::size_t>(oy) * outWidth + ox] = static_cast<std::uint8_t>(sum / samples);
        }
    }
}

// Luma bytes `pixelBytes` apart along a row, rows `stride` apart.
void reduce(const std::uint8_t* luma, int width, int height, int stride, int pixelBytes, int step,
            activity::GreyPicture& out)
{
    reduceBlocks(width, height, step, out, [=](int x, int y) {
        return unsigned{luma[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * pixelBytes]};
    });
}

// Packed colour, the three channels weighted as BT.601's luma.
void reduceColour(const std::uint8_t* pixels, int width, int height, int stride, bool bgr, int step,
                  activity::GreyPicture& out)
{
    const int r = bgr ? 2 : 0;
    const int b = bgr ? 0 : 2;
    reduceBlocks(width, height, step, out, [=](int x, int y) {
        // Widened to size_t before multiplying, so the offset is not worked out in int.
        const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
        // The weights add up to 256, so the shift by 8 brings white back to exactly 255 and the
        // sum fits a byte.
        return (77u * p[r] + 150u * p[1] + 29u * p[b]) >> 8;
    });
}

} // namespace

struct GreySampler::Impl {
    tjhandle decoder = nullptr;
    std::vector<std::uint8_t> decoded;
    ~Impl()
    {
        if (decoder)
            tjDestroy(decoder);
    }

    bool jpeg(const Frame& frame, activity::GreyPicture& out)
    {
        // Made at the first JPEG, and again after a bad header has thrown the last one away.
        if (!decoder)
            decoder = tjInitDecompress();
        if (!decoder || frame.size == 0)
            return false;
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        // The size comes from the JPEG's own header, not from the frame's fields, so it is held to
        // the same limit before the buffer is sized from it.
        if (tjDecompressHeader3(decoder, frame.bytes(), static_cast<unsigned long>(frame.size), &width, &height,
                                &subsampling, &colourspace) != 0 ||
            width <= 0 || height <= 0 || width > kMaxFrameDimension || height > kMaxFrameDimension) {
            // A header that breaks off part-way spoils the decompressor for later ones.
            tjDestroy(decoder);
            // Nulled so that the next call makes a new one and the destructor does not free it
            // twice.
            decoder = nullptr;
            return false;
        }
        // TJSCALED rounds up: 1920 x 1080 becomes 240 x 135, and a height of 1081 would give 136.
        // The buffer must use these figures, since the decoder writes that many pixels.
        const int scaledWidth = TJSCALED(width, (tjscalingfactor{1, 8}));
        const int scaledHeight = TJSCALED(height, (tjscalingfactor{1, 8}));
        decoded.resize(static_cast<std::size_t>(scaledWidth) * scaledHeight);
        // A non-zero result may be only a warning, as for a JPEG with some damaged data; the
        // picture is then still used, and only a fatal error drops it.
        if (tjDecompress2(decoder, frame.bytes(), static_cast<unsigned long>(frame.size), decoded.data(), scaledWidth,
                          scaledWidth, scaledHeight, TJPF_GRAY, TJFLAG_FASTDCT) != 0 &&
            tjGetErrorCode(decoder) == TJERR_FATAL)
            return false;
        // Worked out from the width after scaling: 240 gives a step of 1, so the picture stays 240
        // wide, while 480 gives 3 and a width of 160.
        const int step = std::max(1, scaledWidth / kTargetWidth);
        reduce(decoded.data(), scaledWidth, scaledHeight, scaledWidth, 1, step, out);
        return !out.empty();
    }
};

GreySampler::GreySampler() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
GreySampler::~GreySampler() = default;

bool GreySampler::sample(const Frame& frame, activity::GreyPicture& out)
{
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxFrameDimension || frame.height > kMaxFrameDimension)
        return false;
    if (frame.format == PixelFormat::MJPEG)
        return impl_->jpeg(frame, out);
    if (frame.format == PixelFormat::H264)
        return false;
    int pixelBytes = 1;
    if (frame.format == PixelFormat::YUYV)
        pixelBytes = 2;
    else if (frame.format == PixelFormat::BGR24 || frame.format == PixelFormat::RGB24)
        pixelBytes = 3;
    // Only the first plane is read: its last row ends here.
    const std::size_t needed = static_cast<std::size_t>(frame.stride) * (frame.height - 1) +
                               static_cast<std::size_t>(frame.width) * pixelBytes;
    // The stride test comes first and also rules out a negative stride, which would make `needed`
    // meaningless. For YUYV at 640 x 480 with a stride of 1280, `needed` is 1280 * 479 + 1280 =
    // 614400 bytes; padding after the last row is not required.
    if (frame.stride < frame.width * pixelBytes || frame.size < needed || frame.data.size() < needed)
        return false;
    const int step = std::max(1, frame.width / kTargetWidth);
    switch (frame.format) {
    // Brightness is every second byte here, starting with the first.
    case PixelFormat::YUYV:
        reduce(frame.bytes(), frame.width, frame.height, frame.stride, 2, step, out);
        break;
    // Both begin with a full-size brightness plane of one byte per pixel; the colour planes after
    // it are not touched.
    case PixelFormat::NV12:
    case PixelFormat::YU12:
        reduce(frame.bytes(), frame.width, frame.height, frame.stride, 1, step, out);
        break;
    case PixelFormat::BGR24:
    case PixelFormat::RGB24:
        reduceColour(frame.bytes(), frame.width, frame.height, frame.stride, frame.format == PixelFormat::BGR24, step,
                     out);
        break;
    default:
        return false;
    }
    return !out.empty();
}

} // namespace capwindow
