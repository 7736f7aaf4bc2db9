#include "capwindow/media/frame_convert.h"

#include "capwindow/media/av_pixel_format.h"

#include <turbojpeg.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace capwindow {
namespace {

bool isYuv(PixelFormat format)
{
    return format == PixelFormat::YUYV || format == PixelFormat::NV12 || format == PixelFormat::YU12;
}

// Where the planes of a raw frame lie: rows of `stride` bytes for the first plane, and
// the chroma planes packed right after it.
struct Planes {
    std::array<const std::uint8_t*, 4> data{};
    std::array<int, 4> stride{};
    std::size_t bytes = 0; // what the frame must hold
};

bool validSize(int width, int height)
{
    return width > 0 && height > 0 && width <= kMaxFrameDimension && height <= kMaxFrameDimension;
}

// False when the frame is not a raw frame whose rows and planes fit in its bytes.
bool layOut(const Frame& frame, Planes& planes)
{
    const int w = frame.width, h = frame.height;
    if (!validSize(w, h) || frame.size > frame.data.size())
        return false;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    int rowBytes = 0;
    switch (frame.format) {
    case PixelFormat::BGR24:
    case PixelFormat::RGB24: rowBytes = w * 3; break;
    case PixelFormat::YUYV: rowBytes = cw * 4; break;
    case PixelFormat::NV12: rowBytes = cw * 2; break;
    case PixelFormat::YU12: rowBytes = w; break;
    case PixelFormat::MJPEG:
    case PixelFormat::H264: return false; // decoded first (media/h264_decoder.h)
    }
    if (frame.stride < (frame.format == PixelFormat::NV12 ? w : rowBytes))
        return false;
    const auto stride = static_cast<std::size_t>(frame.stride);
    const std::uint8_t* base = frame.bytes();
    planes.data[0] = base;
    planes.stride[0] = frame.stride;
    planes.bytes = stride * static_cast<std::size_t>(h);
    if (frame.format == PixelFormat::NV12) {
        // Interleaved U,V pairs; a row holds cw pairs even when the width is odd.
        const int chromaStride = std::max(frame.stride, cw * 2);
        planes.data[1] = base + planes.bytes;
        planes.stride[1] = chromaStride;
        planes.bytes += static_cast<std::size_t>(chromaStride) * ch;
    } else if (frame.format == PixelFormat::YU12) {
        const int chromaStride = std::max(frame.stride / 2, cw);
        const std::size_t chromaBytes = static_cast<std::size_t>(chromaStride) * ch;
        planes.data[1] = base + planes.bytes;
        planes.data[2] = planes.data[1] + chromaBytes;
        planes.stride[1] = planes.stride[2] = chromaStride;
        planes.bytes += 2 * chromaBytes;
    }
    return frame.size >= planes.bytes;
}

// Stretches limited-range (16-235, 16-240) I420 to full range in place.
void expandToFullRange(std::uint8_t* data, std::size_t lumaBytes, std::size_t chromaBytes)
{
    static const auto tables = [] {
        std::array<std::array<std::uint8_t, 256>, 2> t{};
        for (int v = 0; v < 256; ++v) {
            t[0][v] = static_cast<std::uint8_t>(std::clamp((v - 16) * 255 / 219.0 + 0.5, 0.0, 255.0));
            t[1][v] = static_cast<std::uint8_t>(std::clamp((v - 128) * 255 / 224.0 + 128.5, 0.0, 255.0));
        }
        return t;
    }();
    for (std::size_t i = 0; i < lumaBytes; ++i)
        data[i] = tables[0][data[i]];
    for (std::size_t i = lumaBytes; i < lumaBytes + chromaBytes; ++i)
        data[i] = tables[1][data[i]];
}

// NV12 and YU12 hold the same samples as I420, only arranged otherwise: copied here
// directly (exact, and libswscale's NV12 path reads out of bounds at widths that are
// not a multiple of 32).
void planarToI420(const Frame& frame, const Planes& planes, std::uint8_t* dst)
{
    const auto w = static_cast<std::size_t>(frame.width);
    const auto cw = static_cast<std::size_t>((frame.width + 1) / 2);
    const int ch = (frame.height + 1) / 2;
    std::uint8_t* u = dst + w * static_cast<std::size_t>(frame.height);
    std::uint8_t* v = u + cw * static_cast<std::size_t>(ch);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(dst + y * w, planes.data[0] + static_cast<std::size_t>(y) * planes.stride[0], w);
    for (int y = 0; y < ch; ++y) {
        const std::size_t row = static_cast<std::size_t>(y);
        if (frame.format == PixelFormat::YU12) {
            std::memcpy(u + row * cw, planes.data[1] + row * planes.stride[1], cw);
            std::memcpy(v + row * cw, planes.data[2] + row * planes.stride[2], cw);
        } else {
            const std::uint8_t* pairs = planes.data[1] + row * planes.stride[1];
            for (std::size_t x = 0; x < cw; ++x) {
                u[row * cw + x] = pairs[2 * x];
                v[row * cw + x] = pairs[2 * x + 1];
            }
        }
    }
}

// One decompressor per thread for the cheap header checks.
struct HeaderReader {
    tjhandle handle = tjInitDecompress();
    ~HeaderReader()
    {
        if (handle)
            tjDestroy(handle);
    }
    // A header that fails to parse part-way leaves the decompressor mid-header, and every
    // later header read on it fails too ("duplicate SOI"): start over with a fresh one.
    void renew()
    {
        if (handle)
            tjDestroy(handle);
        handle = tjInitDecompress();
    }
};

HeaderReader& headerReader()
{
    thread_local HeaderReader reader;
    return reader;
}

} // namespace

struct FrameConverter::Impl {
    SwsContext* sws = nullptr;
    tjhandle decoder = nullptr;
    std::vector<std::uint8_t> bgr; // MJPEG decoded, on its way to I420

    ~Impl()
    {
        sws_freeContext(sws);
        if (decoder)
            tjDestroy(decoder);
    }

    bool scale(const Frame& frame, AVPixelFormat dstFormat, std::uint8_t* const dst[4], const int dstStride[4],
               bool fullRangeOut)
    {
        return scaleTo(frame, frame.width, frame.height, dstFormat, dst, dstStride, fullRangeOut);
    }

    // The same, into a picture of dstWidth x dstHeight (area averaging when smaller).
    bool scaleTo(const Frame& frame, int dstWidth, int dstHeight, AVPixelFormat dstFormat, std::uint8_t* const dst[4],
                 const int dstStride[4], bool fullRangeOut)
    {
        const AVPixelFormat src = avPixelFormat(frame.format);
        Planes planes;
        if (src == AV_PIX_FMT_NONE || !layOut(frame, planes))
            return false;
        // Accurate rounding also keeps libswscale off its fast RGB-to-YUV path, which
        // ignores the requested output range.
        const bool sameSize = dstWidth == frame.width && dstHeight == frame.height;
        sws = sws_getCachedContext(sws, frame.width, frame.height, src, dstWidth, dstHeight, dstFormat,
                                   (sameSize ? SWS_BILINEAR : SWS_AREA) | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!sws)
            return false;
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        const int srcRange = isYuv(frame.format) ? 0 : 1;
        const int dstRange = dstFormat == AV_PIX_FMT_YUV420P ? (fullRangeOut ? 1 : 0) : 1;
        sws_setColorspaceDetails(sws, coefficients, srcRange, coefficients, dstRange, 0, 1 << 16, 1 << 16);
        // libswscale's vector code reads whole blocks: up to 32 bytes past the end of the
        // source (NV12, YUYV, RGB24 and BGR24 sources alike), and for pictures under 32
        // pixels wide it stores up to 14 bytes past the end of each output row. Frames
        // from the pool have room after their bytes (kFrameReadSlack); any other frame is
        // read from a copy that has it, and narrow pictures go through roomy scratch rows.
        const bool narrow = frame.width < kNarrowWidth || dstWidth < kNarrowWidth;
        std::array<const std::uint8_t*, 4> source = planes.data;
        if (narrow || frame.data.size() < planes.bytes + kFrameReadSlack)
            source = copyWithRoomAfter(frame, planes);
        if (!narrow)
            return sws_scale(sws, source.data(), planes.stride.data(), 0, frame.height, dst, dstStride) == dstHeight;
        return scaleNarrow(frame, dstWidth, dstHeight, source, planes.stride.data(), dstFormat, dst, dstStride);
    }

    static constexpr int kNarrowWidth = 32;
    static constexpr int kRowSlack = 64;
    std::vector<std::uint8_t> narrowRows;
    std::vector<std::uint8_t> sourceCopy;

    std::array<const std::uint8_t*, 4> copyWithRoomAfter(const Frame& frame, const Planes& planes)
    {
        sourceCopy.resize(planes.bytes + kFrameReadSlack);
        std::memcpy(sourceCopy.data(), frame.bytes(), planes.bytes);
        std::array<const std::uint8_t*, 4> source{};
        for (std::size_t i = 0; i < source.size(); ++i)
            if (planes.data[i])
                source[i] = sourceCopy.data() + (planes.data[i] - frame.bytes());
        return source;
    }

    bool scaleNarrow(const Frame& frame, int w, int h, const std::array<const std::uint8_t*, 4>& source,
                     const int* sourceStride, AVPixelFormat dstFormat, std::uint8_t* const dst[4], const int dstStride[4])
    {
        const bool yuv = dstFormat == AV_PIX_FMT_YUV420P;
        const int count = yuv ? 3 : 1;
        const int pixelBytes = dstFormat == AV_PIX_FMT_BGRA ? 4 : 3;
        const int rowBytes[3] = {yuv ? w : w * pixelBytes, (w + 1) / 2, (w + 1) / 2};
        const int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
        std::uint8_t* scratch[4] = {nullptr, nullptr, nullptr, nullptr};
        int scratchStride[4] = {0, 0, 0, 0};
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) {
            scratchStride[i] = rowBytes[i] + kRowSlack;
            total += static_cast<std::size_t>(scratchStride[i]) * static_cast<std::size_t>(rows[i]);
        }
        narrowRows.resize(total + kRowSlack);
        std::size_t offset = 0;
        for (int i = 0; i < count; ++i) {
            scratch[i] = narrowRows.data() + offset;
            offset += static_cast<std::size_t>(scratchStride[i]) * static_cast<std::size_t>(rows[i]);
        }
        if (sws_scale(sws, source.data(), sourceStride, 0, frame.height, scratch, scratchStride) != h)
            return false;
        for (int i = 0; i < count; ++i)
            for (int y = 0; y < rows[i]; ++y)
                std::memcpy(dst[i] + static_cast<std::ptrdiff_t>(y) * dstStride[i],
                            scratch[i] + static_cast<std::ptrdiff_t>(y) * scratchStride[i],
                            static_cast<std::size_t>(rowBytes[i]));
        return true;
    }

    bool decodeJpeg(const Frame& frame, std::uint8_t* dst, int dstStride)
    {
        if (!decoder)
            decoder = tjInitDecompress();
        if (!decoder || frame.size == 0 || frame.size > frame.data.size() || !validSize(frame.width, frame.height))
            return false;
        int w = 0, h = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(decoder, frame.bytes(), static_cast<unsigned long>(frame.size), &w, &h,
                                &subsampling, &colorspace) != 0) {
            // A failed header read leaves the decompressor unusable for the next header.
            tjDestroy(decoder);
            decoder = nullptr;
            return false;
        }
        if (w != frame.width || h != frame.height)
            return false;
        // A damaged or truncated image decodes with a warning: refuse it rather than
        // show a half-grey picture.
        return tjDecompress2(decoder, frame.bytes(), static_cast<unsigned long>(frame.size), dst, w, dstStride, h,
                             TJPF_BGR, 0) == 0;
    }
};

FrameConverter::FrameConverter() : impl_(std::make_unique<Impl>()) {}
FrameConverter::~FrameConverter() = default;

bool FrameConverter::toBgr24(const Frame& frame, std::uint8_t* dst, int dstStride)
{
    if (!dst || dstStride < frame.width * 3)
        return false;
    if (frame.format == PixelFormat::MJPEG)
        return impl_->decodeJpeg(frame, dst, dstStride);
    if (frame.format == PixelFormat::BGR24) {
        Planes planes;
        if (!layOut(frame, planes))
            return false;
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

bool FrameConverter::toBgrx(const Frame& frame, int width, int height, std::uint8_t* dst, int dstStride)
{
    if (!dst || !validSize(width, height) || dstStride < width * 4 || frame.format == PixelFormat::MJPEG)
        return false;
    std::uint8_t* dstData[4] = {dst, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {dstStride, 0, 0, 0};
    return impl_->scaleTo(frame, width, height, AV_PIX_FMT_BGRA, dstData, dstStrides, true);
}

bool FrameConverter::toI420(const Frame& frame, std::vector<std::uint8_t>& dst, YuvRange range)
{
    const int w = frame.width, h = frame.height;
    if (!validSize(w, h))
        return false;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(w) * h;
    const std::size_t chromaBytes = static_cast<std::size_t>(cw) * ch;
    dst.resize(lumaBytes + 2 * chromaBytes);
    std::uint8_t* dstData[4] = {dst.data(), dst.data() + lumaBytes, dst.data() + lumaBytes + chromaBytes, nullptr};
    const int dstStrides[4] = {w, cw, cw, 0};
    const bool full = range == YuvRange::Full;

    if (frame.format == PixelFormat::MJPEG) {
        impl_->bgr.resize(lumaBytes * 3 + kFrameReadSlack);
        if (!impl_->decodeJpeg(frame, impl_->bgr.data(), w * 3))
            return false;
        Frame bgr;
        bgr.format = PixelFormat::BGR24;
        bgr.width = w;
        bgr.height = h;
        bgr.stride = w * 3;
        bgr.data.swap(impl_->bgr);
        bgr.size = lumaBytes * 3;
        const bool ok = impl_->scale(bgr, AV_PIX_FMT_YUV420P, dstData, dstStrides, full);
        impl_->bgr.swap(bgr.data);
        return ok;
    }
    if (frame.format == PixelFormat::NV12 || frame.format == PixelFormat::YU12) {
        Planes planes;
        if (!layOut(frame, planes))
            return false;
        planarToI420(frame, planes, dst.data());
    } else if (!impl_->scale(frame, AV_PIX_FMT_YUV420P, dstData, dstStrides, full)) {
        return false;
    }
    // YUV sources come out in their own limited range (libswscale's direct YUV-to-YUV
    // paths do not change it either), so the stretch for full range is done here.
    if (full && isYuv(frame.format))
        expandToFullRange(dst.data(), lumaBytes, 2 * chromaBytes);
    return true;
}

bool isPlausibleJpeg(const std::uint8_t* data, std::size_t size, int width, int height)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // Cameras may pad after the end marker (with zeros, or a few other bytes); look for
    // the marker at the end of what is left once the zeros are skipped.
    std::size_t end = size;
    while (end > 4 && data[end - 1] == 0)
        --end;
    bool hasEnd = false;
    for (std::size_t i = end - 1; i >= 3 && i + 64 >= end; --i) {
        if (data[i - 1] == 0xFF && data[i] == 0xD9) {
            hasEnd = true;
            break;
        }
    }
    HeaderReader& reader = headerReader();
    if (!hasEnd || !reader.handle)
        return false;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(reader.handle, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                            &colorspace) != 0) {
        reader.renew();
        return false;
    }
    return w == width && h == height;
}

} // namespace capwindow
