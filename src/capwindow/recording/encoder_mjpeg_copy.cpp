// The camera's own JPEG frames, stored unchanged. A frame that is not a whole JPEG image of the
// stream's size is refused (and so counted as lost) rather than stored to break playback.
#include "capwindow/engine/frame_convert.h"
#include "capwindow/recording/encoder.h"

namespace capwindow {
namespace {

class MjpegCopyEncoder final : public Encoder {
public:
    explicit MjpegCopyEncoder(const VideoFormat& input) : input_(input) {}

    bool encode(const Frame& frame, ByteBuffer&, EncodedFrame& result) override
    {
        if (frame.format != PixelFormat::MJPEG || frame.size > frame.data.size() ||
            !isPlausibleJpeg(frame.bytes(), frame.size, input_.width, input_.height))
            return false;
        result = {frame.bytes(), frame.size, true};
        return true;
    }

private:
    VideoFormat input_;
};

} // namespace

std::unique_ptr<Encoder> createMjpegCopyEncoder(const VideoFormat& input, EncoderSetup* setup, std::string* error)
{
    if (input.format != PixelFormat::MJPEG) {
        if (error)
            *error = "copying JPEG frames needs a camera that delivers MJPEG";
        return nullptr;
    }
    setup->stream.handler = fourcc("MJPG");
    setup->stream.compression = fourcc("MJPG");
    setup->stream.bitCount = 24;
    setup->stream.sizeImage = static_cast<std::uint32_t>(input.width) * static_cast<std::uint32_t>(input.height) * 3;
    setup->stream.compressedChunks = true;
    setup->frameParallel = true;
    return std::make_unique<MjpegCopyEncoder>(input);
}

} // namespace capwindow
