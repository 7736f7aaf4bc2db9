#include "capwindow/preview/preview_decoder.h"

#include "capwindow/media/frame_convert.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace capwindow {
namespace {

constexpr int kMaxDimension = 16384;

int reduced(int length, int denominator)
{
    return (length + denominator - 1) / denominator; // libjpeg-turbo rounds up (TJSCALED)
}

// MJPEG: the image decoded at a reduced scale when it is shown smaller, then shrunk the rest
// of the way (from at most twice the shown size, so cheaply).
class JpegPreviewDecoder final : public PreviewDecoder {
public:
    ~JpegPreviewDecoder() override
    {
        if (handle_)
            tjDestroy(handle_);
    }

    bool decode(const Frame& frame, QSize size, QImage& picture) override
    {
        if (!handle_)
            handle_ = tjInitDecompress();
        if (!handle_ || frame.size == 0 || frame.size > frame.data.size() || size.isEmpty())
            return false;
        int w = 0, h = 0, subsampling = 0, colorspace = 0;
        const auto bytes = static_cast<unsigned long>(frame.size);
        if (tjDecompressHeader3(handle_, frame.bytes(), bytes, &w, &h, &subsampling, &colorspace) != 0) {
            // A failed header read leaves the decompressor unusable for the next header.
            tjDestroy(handle_);
            handle_ = nullptr;
            return false;
        }
        if (w != frame.width || h != frame.height || w > kMaxDimension || h > kMaxDimension)
            return false;
        const int denominator = jpegReduction(QSize(w, h), size);
        const QSize decoded(reduced(w, denominator), reduced(h, denominator));
        if (decoded_.size() != decoded)
            decoded_ = QImage(decoded, QImage::Format_RGB32);
        // A damaged or truncated image decodes with a warning: refuse it rather than show a
        // half-grey picture.
        if (decoded_.isNull() || tjDecompress2(handle_, frame.bytes(), bytes, decoded_.bits(), decoded.width(),
                                               int(decoded_.bytesPerLine()), decoded.height(), TJPF_BGRX,
                                               TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0)
            return false;
        if (decoded == size)
            picture = decoded_.copy(); // the next frame decodes into decoded_ again
        else
            picture = decoded_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return !picture.isNull();
    }

private:
    tjhandle handle_ = nullptr;
    QImage decoded_;
};

// Raw frames: converted and scaled by libswscale in one pass.
class RawPreviewDecoder final : public PreviewDecoder {
public:
    bool decode(const Frame& frame, QSize size, QImage& picture) override
    {
        if (size.isEmpty())
            return false;
        QImage out(size, QImage::Format_RGB32);
        if (out.isNull() ||
            !converter_.toBgrx(frame, size.width(), size.height(), out.bits(), int(out.bytesPerLine())))
            return false;
        picture = std::move(out);
        return true;
    }

private:
    FrameConverter converter_;
};

} // namespace

std::unique_ptr<PreviewDecoder> makePreviewDecoder(PixelFormat format)
{
    switch (format) {
    case PixelFormat::MJPEG: return std::make_unique<JpegPreviewDecoder>();
    case PixelFormat::BGR24:
    case PixelFormat::RGB24:
    case PixelFormat::YUYV:
    case PixelFormat::NV12:
    case PixelFormat::YU12: return std::make_unique<RawPreviewDecoder>();
    case PixelFormat::H264: break; // decoded in order, once per device (h264_preview_stream.h)
    }
    return nullptr;
}

QSize previewSize(QSize frame, QSize area)
{
    if (frame.isEmpty() || area.isEmpty())
        return {};
    if (frame.width() <= area.width() && frame.height() <= area.height())
        return frame;
    return frame.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

int jpegReduction(QSize frame, QSize shown)
{
    for (int denominator : {8, 4, 2})
        if (reduced(frame.width(), denominator) >= shown.width() &&
            reduced(frame.height(), denominator) >= shown.height())
            return denominator;
    return 1;
}

} // namespace capwindow
