// The camera's own H.264 access units, stored unchanged (Annex B byte stream, as sent). A file
// must play on its own, so it begins at an IDR access unit that carries its parameter sets:
// what comes before is not stored (the recording asks the camera for an IDR when it starts).
// Only access units with an IDR slice are marked as key frames, whatever the device said.
#include "capwindow/media/h264_nal.h"
#include "capwindow/recording/encoder.h"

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
        if (!started_) {
            // Frames before the file's first IDR cannot be decoded from this file: they are lost.
            if (!kind.idr || !kind.sps || !kind.pps)
                return false;
            started_ = true;
        }
        result = {frame.bytes(), frame.size, kind.idr};
        return true;
    }

private:
    bool started_ = false;
};

} // namespace

std::unique_ptr<Encoder> createH264CopyEncoder(const VideoFormat& input, EncoderSetup* setup, std::string* error)
{
    if (input.format != PixelFormat::H264) {
        if (error)
            *error = "copying H.264 frames needs a camera that delivers H.264";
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
