// The camera's own JPEG frames, stored unchanged. A frame that is not a whole JPEG image of the
// stream's size is refused (and so counted as lost) rather than stored to break playback.
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/tj_handle.h"

namespace capwindow {
namespace {

class MjpegCopyEncoder final : public Encoder {
public:
    explicit MjpegCopyEncoder(const VideoFormat& input) : input_(input) {}

    bool encode(const Frame& frame, ByteBuffer&, EncodedFrame& result) override
    {
        if (frame.format != PixelFormat::MJPEG || frame.size > frame.data.size() || !isWholeJpeg(frame))
            return false;
        result = {frame.bytes(), frame.size, true};
        return true;
    }

private:
    // Start and end markers present and a header naming the stream's size; no decoding.
    bool isWholeJpeg(const Frame& frame)
    {
        const std::uint8_t* d = frame.bytes();
        const std::size_t n = frame.size;
        if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
            return false;
        bool hasEnd = false;
        // Cameras may pad after the end marker; look for it near the end.
        for (std::size_t i = n - 1; i >= 1 && i + 64 >= n && !hasEnd; --i)
            hasEnd = d[i - 1] == 0xFF && d[i] == 0xD9;
        if (!hasEnd)
            return false;
        int w = 0, h = 0, subsampling = 0;
        return readJpegHeader(decoder_, d, n, &w, &h, &subsampling) && w == input_.width && h == input_.height;
    }

    VideoFormat input_;
    TjHandle decoder_;
};

} // namespace

std::unique_ptr<Encoder> createMjpegCopyEncoder(const VideoFormat& input, EncoderSetup* setup, Error* error)
{
    if (input.format != PixelFormat::MJPEG) {
        if (error)
            *error = {.text = "copying JPEG frames needs a camera that delivers MJPEG"};
        return nullptr;
    }
    describeMjpegStream(input, setup);
    return std::make_unique<MjpegCopyEncoder>(input);
}

} // namespace capwindow
