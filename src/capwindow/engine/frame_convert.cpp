/*
 * Converts captured frames to BGR24 or I420 and checks whether a buffer looks like a complete
 * JPEG. Raw formats go through swscale in Impl::scale(), with planes() working out where each
 * plane lies; MJPEG is decoded by TurboJPEG to BGR and, for I420, then scaled from there. Impl
 * keeps the swscale context, the decoder and a work buffer from frame to frame, so one converter
 * must not be used by two threads at once.
 */
#include "capwindow/engine/frame_convert.h"

#include <turbojpeg.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace capwindow {
namespace {

AVPixelFormat avFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGR24: return AV_PIX_FMT_BGR24;
    case PixelFormat::RGB24: return AV_PIX_FMT_RGB24;
    case PixelFormat::YUYV: return AV_PIX_FMT_YUYV422;
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    case PixelFormat::YU12: return AV_PIX_FMT_YUV420P;
    // JPEG data has no raw layout, so scale() turns it away by this value; it has to be decoded
    // first.
    case PixelFormat::MJPEG: return AV_PIX_FMT_NONE;
    }
    return AV_PIX_FMT_NONE;
}

bool isYuv(PixelFormat format)
{
    return format == PixelFormat::YUYV || format == PixelFormat::NV12 || format == PixelFormat::YU12;
}

// Plane pointers and strides of a raw frame.
void planes(const Frame& frame, const std::uint8_t* data[4], int stride[4])
{
    const int w = frame.width, h = frame.height;
    // swscale takes arrays of four planes, and the ones a format lacks must be null.
    std::memset(data, 0, sizeof(const std::uint8_t*) * 4);
    std::memset(stride, 0, sizeof(int) * 4);
    data[0] = frame.bytes();
    stride[0] = frame.stride;
    if (frame.format == PixelFormat::NV12) {
        // The chroma follows the luma rows with their padding: at stride 640 and height 480 it
        // begins at byte 307200.
        data[1] = data[0] + static_cast<std::size_t>(stride[0]) * h;
        stride[1] = stride[0];
    } else if (frame.format == PixelFormat::YU12) {
        // Rounded up so that odd sizes keep their last column and row: 5x3 has chroma planes of
        // 3x2. Their rows are taken as packed, whatever the luma stride.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        data[1] = data[0] + static_cast<std::size_t>(stride[0]) * h;
        stride[1] = cw;
        data[2] = data[1] + static_cast<std::size_t>(cw) * ch;
        stride[2] = cw;
    }
}

} // namespace

struct FrameConverter::Impl {
    SwsContext* sws = nullptr;
    tjhandle decoder = nullptr;
    std::vector<std::uint8_t> bgr; // MJPEG decoded, on its way to I420

    ~Impl()
    {
        // sws_freeContext() accepts null, so a converter that never scaled needs no test here.
        sws_freeContext(sws);
        if (decoder)
            tjDestroy(decoder);
    }

    // Changes format and range only; the size stays the same. `dst` must have room for the whole
    // picture at the given strides.
    bool scale(const Frame& frame, AVPixelFormat dstFormat, std::uint8_t* const dst[4], const int dstStride[4],
               bool fullRangeOut)
    {
        const AVPixelFormat src = avFormat(frame.format);
        if (src == AV_PIX_FMT_NONE || frame.width <= 0 || frame.height <= 0)
            return false;
        if (frame.size < frameBytes(frame.format, frame.width, frame.height))
            return false;
        // Returns the same context while size and formats stay the same, and otherwise frees it
        // and makes another, so the old pointer must always be replaced by the result.
        sws = sws_getCachedContext(sws, frame.width, frame.height, src, frame.width, frame.height, dstFormat,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws)
            return false;
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        // 0 stands for limited range and 1 for full. YUV input is limited and RGB full; with
        // fullRangeOut, I420 is asked for in full range, so luma 16 is to become 0 and 235 to
        // become 255.
        const int srcRange = isYuv(frame.format) ? 0 : 1;
        const int dstRange = dstFormat == AV_PIX_FMT_YUV420P ? (fullRangeOut ? 1 : 0) : 1;
        // Set on each call, as a context may be new. The last three values are neutral: brightness
        // 0, contrast and saturation 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(sws, coefficients, srcRange, coefficients, dstRange, 0, 1 << 16, 1 << 16);
        const std::uint8_t* srcData[4];
        int srcStride[4];
        planes(frame, srcData, srcStride);
        return sws_scale(sws, srcData, srcStride, 0, frame.height, dst, dstStride) == frame.height;
    }

    bool decodeJpeg(const Frame& frame, std::uint8_t* dst, int dstStride)
    {
        // Made at the first JPEG, so converters for raw formats never create one.
        if (!decoder)
            decoder = tjInitDecompress();
        if (!decoder || frame.size == 0)
            return false;
        int w = 0, h = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(decoder, frame.bytes(), static_cast<unsigned long>(frame.size), &w, &h,
                                &subsampling, &colorspace) != 0)
            return false;
        // The caller sized `dst` from the frame's own fields, so a JPEG whose header gives a
        // larger picture would be written past its end.
        if (w != frame.width || h != frame.height)
            return false;
        return tjDecompress2(decoder, frame.bytes(), static_cast<unsigned long>(frame.size), dst, w, dstStride, h,
                             TJPF_BGR, 0) == 0;
    }
};

FrameConverter::FrameConverter() : impl_(std::make_unique<Impl>()) {}
FrameConverter::~FrameConverter() = default;

bool FrameConverter::toBgr24(const Frame& frame, std::uint8_t* dst, int dstStride)
{
    if (frame.format == PixelFormat::MJPEG)
        return impl_->decodeJpeg(frame, dst, dstStride);
    if (frame.format == PixelFormat::BGR24 && frame.size >= frameBytes(frame.format, frame.width, frame.height)) {
        // Copied row by row because the strides may differ: a row 5 pixels wide has 15 bytes of
        // picture but may take 16 in the source.
        const auto rowBytes = static_cast<std::size_t>(frame.width) * 3;
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(dst + static_cast<std::size_t>(y) * dstStride,
                        frame.bytes() + static_cast<std::size_t>(y) * frame.stride, rowBytes);
        return true;
    }
    std::uint8_t* dstData[4] = {dst, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {dstStride, 0, 0, 0};
    return impl_->scale(frame, AV_PIX_FMT_BGR24, dstData, dstStrides, true);
}

bool FrameConverter::toI420(const Frame& frame, std::vector<std::uint8_t>& dst)
{
    const int w = frame.width, h = frame.height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // For 5x3 this is 15 bytes of luma and twice 6 of chroma, 27 in all, with the planes at 0, 15
    // and 21. The vector is resized before anything can fail, so after false its contents mean
    // nothing.
    dst.resize(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch);
    std::uint8_t* dstData[4] = {dst.data(), dst.data() + static_cast<std::size_t>(w) * h,
                                dst.data() + static_cast<std::size_t>(w) * h + static_cast<std::size_t>(cw) * ch,
                                nullptr};
    const int dstStrides[4] = {w, cw, cw, 0};
    if (frame.format == PixelFormat::MJPEG) {
        impl_->bgr.resize(static_cast<std::size_t>(w) * h * 3);
        if (!impl_->decodeJpeg(frame, impl_->bgr.data(), w * 3))
            return false;
        Frame bgr;
        bgr.format = PixelFormat::BGR24;
        bgr.width = w;
        bgr.height = h;
        bgr.stride = w * 3;
        // The work buffer is lent to the temporary frame by swapping, which copies no pixels. It
        // is swapped back before the result is returned, so that a failed conversion keeps the
        // allocation too.
        bgr.data.swap(impl_->bgr);
        bgr.size = bgr.data.size();
        const bool ok = impl_->scale(bgr, AV_PIX_FMT_YUV420P, dstData, dstStrides, true);
        impl_->bgr.swap(bgr.data);
        return ok;
    }
    return impl_->scale(frame, AV_PIX_FMT_YUV420P, dstData, dstStrides, true);
}

// Checks the start marker, the end marker and the header's size. The picture data is not decoded,
// so damage in the middle goes unnoticed.
bool isPlausibleJpeg(const std::uint8_t* data, std::size_t size, int width, int height)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // Cameras may pad after the end marker; look for it near the end.
    bool hasEnd = false;
    // Tries the last 64 positions: with 1000 bytes, `i` runs from 999 down to 936. The test i >= 1
    // keeps data[i - 1] inside short buffers.
    for (std::size_t i = size - 1; i >= 1 && i + 64 >= size; --i) {
        if (data[i - 1] == 0xFF && data[i] == 0xD9) {
            hasEnd = true;
            break;
        }
    }
    if (!hasEnd)
        return false;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return false;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    const bool ok = tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                                        &colorspace) == 0 && w == width && h == height;
    tjDestroy(handle);
    return ok;
}

} // namespace capwindow
