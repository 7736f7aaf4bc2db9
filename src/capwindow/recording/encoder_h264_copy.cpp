// The camera's own H.264 access units, stored unchanged (Annex B byte stream, as sent). A file
// must play on its own, so it begins at an IDR access unit that carries its parameter sets:
// what comes before is not stored (the recording asks the camera for an IDR when it starts).
// Only access units with an IDR slice are marked as key frames, whatever the device said.
//
// A frame lost on the way (by the device, or dropped by a full queue) leaves the pictures
// after it without their reference: they would store as garbage until the next IDR, so they
// are not stored either, and the file goes on, whole, from that IDR.
#include "capwindow/media/h264_nal.h"
#include "capwindow/recording/encoder.h"

#include <optional>

namespace capwindow {
namespace {

class H264CopyEncoder final : public Encoder {
public:
    bool encode(const Frame& frame, ByteBuffer&, EncodedFrame& result) override
    {
        if (frame.format != PixelFormat::H264 || frame.size > frame.data.size())
            return false;
        const AccessUnitKind kind = classifyAccessUnit(frame.bytes(), frame.size);
        if (!kind.valid || !kind.picture)
            return false;
        if (followsALoss(frame))
            inStep_ = false;
        if (!inStep_) {
            // Nothing before the file's first IDR, or after a loss before the next one, can be
            // decoded from this file.
            if (!kind.idr || (!started_ && (!kind.sps || !kind.pps)))
                return false;
            started_ = inStep_ = true;
        }
        result = {frame.bytes(), frame.size, kind.idr};
        return true;
    }

private:
    // The driver numbers every frame it delivers, the device every frame it made.
    bool followsALoss(const Frame& frame)
    {
        const bool gap = last_ && (frame.sequence != last_->sequence + 1 ||
                                   (frame.deviceSequence && last_->deviceSequence &&
                                    *frame.deviceSequence != *last_->deviceSequence + 1));
        last_ = Numbers{frame.sequence, frame.deviceSequence};
        return gap;
    }

    struct Numbers {
        std::uint64_t sequence;
        std::optional<std::uint64_t> deviceSequence;
    };
    std::optional<Numbers> last_;
    bool started_ = false; // the file has begun
    bool inStep_ = false;  // every picture since the last IDR is in the file
};

} // namespace

std::unique_ptr<Encoder> createH264CopyEncoder(const VideoFormat& input, EncoderSetup* setup, Error* error)
{
    if (input.format != PixelFormat::H264) {
        if (error)
            *error = {.text = "copying H.264 frames needs a camera that delivers H.264"};
        return nullptr;
    }
    setup->stream.handler = fourcc("H264");
    setup->stream.compression = fourcc("H264");
    setup->stream.bitCount = 24;
    setup->stream.sizeImage = static_cast<std::uint32_t>(input.width) * static_cast<std::uint32_t>(input.height) * 3;
    setup->stream.compressedChunks = true;
    setup->frameParallel = false; // it remembers whether the file has begun
    return std::make_unique<H264CopyEncoder>();
}

} // namespace capwindow
