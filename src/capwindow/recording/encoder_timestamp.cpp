// The date and time drawn into each frame before the chosen codec encodes it. The driver's
// frame is shared with the preview and never written to: the picture is copied first (a
// camera's JPEG frame is decoded into the copy), drawn on, and handed to the codec's encoder.
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/timestamp_overlay.h"
#include "capwindow/recording/tj_handle.h"

#include <cstring>

namespace capwindow {
namespace {

class TimestampEncoder final : public Encoder {
public:
    TimestampEncoder(std::unique_ptr<Encoder> inner, const VideoFormat& drawn, Corner corner)
        : inner_(std::move(inner)), drawn_(drawn), corner_(corner)
    {
    }

    bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) override
    {
        if (frame.width != drawn_.width || frame.height != drawn_.height)
            return false;
        MutableFramePtr copy;
        if (frame.format == PixelFormat::MJPEG) {
            if (drawn_.format != PixelFormat::BGR24 || !decodeJpeg(frame, &copy))
                return false;
        } else {
            if (frame.format != drawn_.format || frame.size > frame.data.size())
                return false;
            copy = pool_.acquire(frame.size);
            std::memcpy(copy->data.data(), frame.bytes(), frame.size);
            copy->format = frame.format;
            copy->stride = frame.stride;
            copy->size = frame.size;
        }
        copy->width = frame.width;
        copy->height = frame.height;
        copy->timestampUs = frame.timestampUs;
        copy->sequence = frame.sequence;
        copy->deviceSequence = frame.deviceSequence;
        const std::int64_t second = frameWallSeconds(frame);
        if (second != textSecond_) {
            textSecond_ = second;
            text_ = timestampText(second);
        }
        if (!drawTimestamp(*copy, text_, corner_))
            return false;
        // Kept until the next frame: an encoder's result may point into its input.
        picture_ = std::move(copy);
        return inner_->encode(*picture_, out, result);
    }

private:
    bool decodeJpeg(const Frame& frame, MutableFramePtr* copy)
    {
        int w = 0, h = 0, subsampling = 0;
        if (frame.size > frame.data.size() || !readJpegHeader(decoder_, frame.bytes(), frame.size, &w, &h, &subsampling) ||
            w != frame.width || h != frame.height)
            return false;
        const std::size_t bytes = std::size_t(w) * std::size_t(h) * 3;
        MutableFramePtr picture = pool_.acquire(bytes);
        if (tjDecompress2(decoder_.get(), frame.bytes(), static_cast<unsigned long>(frame.size), picture->data.data(), w,
                          w * 3, h, TJPF_BGR, 0) != 0)
            return false;
        picture->format = PixelFormat::BGR24;
        picture->stride = w * 3;
        picture->size = bytes;
        *copy = std::move(picture);
        return true;
    }

    std::unique_ptr<Encoder> inner_;
    VideoFormat drawn_;
    Corner corner_;
    FramePool pool_{2};
    MutableFramePtr picture_;
    TjHandle decoder_;
    std::int64_t textSecond_ = -1;
    std::string text_;
};

} // namespace

VideoFormat timestampDrawnFormat(const VideoFormat& input)
{
    VideoFormat drawn = input;
    if (input.format == PixelFormat::MJPEG)
        drawn.format = PixelFormat::BGR24;
    return drawn;
}

std::unique_ptr<Encoder> withTimestamp(std::unique_ptr<Encoder> inner, const VideoFormat& drawn, Corner corner)
{
    if (!inner)
        return nullptr;
    return std::make_unique<TimestampEncoder>(std::move(inner), drawn, corner);
}

} // namespace capwindow
