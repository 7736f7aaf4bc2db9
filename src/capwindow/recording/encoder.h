#pragma once
// One codec behind a small interface: frames in, AVI chunks out.
//
// An encoder is used by one thread at a time. Encoders whose frames are independent of each
// other (frameParallel) are made once per worker thread (as many as the machine has cores,
// at most 2: see Recorder), so frames encode side by side and are written in order afterwards.
#include "capwindow/media/error.h"
#include "capwindow/media/media_types.h"
#include "capwindow/media/frame.h"
#include "capwindow/recording/avi_writer.h"
#include "capwindow/recording/compression.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace capwindow {

// A growable byte buffer that does not touch its memory when it grows (no zero fill).
class ByteBuffer {
public:
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    // Makes room for at least `bytes`; the contents are lost when it has to grow.
    std::uint8_t* reserve(std::size_t bytes);

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

// The result of encoding one frame. `data` points into the caller's buffer or into the
// frame itself, and stays valid as long as both do. Size 0: nothing to store for this frame.
struct EncodedFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool keyFrame = true;
};

class Encoder {
public:
    virtual ~Encoder() = default;
    // False when the frame cannot be used (a corrupt camera frame, the wrong size).
    virtual bool encode(const Frame& frame, ByteBuffer& out, EncodedFrame& result) = 0;
};

struct EncoderSetup {
    AviVideoFormat stream;      // stream headers for the AVI writer (size, FourCC, codec data)
    bool frameParallel = false; // frames are independent: one encoder per worker thread
};

// A new encoder for frames of `input`, and the stream headers it needs, in *setup. Null with
// *error when the codec cannot take the input.
std::unique_ptr<Encoder> createEncoder(const CompressionSettings& settings, const VideoFormat& input,
                                       std::uint32_t microSecPerFrame, EncoderSetup* setup, Error* error);

// Whether this machine's libraries can encode with the codec (H.264: x264 or a working
// hardware encoder). The copying codecs need no encoder: true.
bool codecAvailable(Codec codec);

// The stream headers of Motion JPEG, made here or copied from the camera: every frame a
// JPEG of its own, so frames encode in parallel.
void describeMjpegStream(const VideoFormat& input, EncoderSetup* setup);

// The encoders, one file each.
std::unique_ptr<Encoder> createUncompressedEncoder(const VideoFormat& input, EncoderSetup* setup, Error* error);
std::unique_ptr<Encoder> createMjpegEncoder(const VideoFormat& input, int quality, EncoderSetup* setup,
                                            Error* error);
std::unique_ptr<Encoder> createMjpegCopyEncoder(const VideoFormat& input, EncoderSetup* setup, Error* error);
std::unique_ptr<Encoder> createH264CopyEncoder(const VideoFormat& input, EncoderSetup* setup, Error* error);
// Any codec but the copying ones, for an H.264 source: its access units decoded in order, then
// encoded by that codec's encoder. Never frame-parallel, as decoding is not.
std::unique_ptr<Encoder> createH264DecodingEncoder(const CompressionSettings& settings, const VideoFormat& input,
                                                   std::uint32_t microSecPerFrame, EncoderSetup* setup,
                                                   Error* error);
// The date and time drawn into each frame, then `inner` (made for frames of `drawn`, the
// format timestampDrawnFormat gives: a camera's JPEG frames are decoded to BGR first).
VideoFormat timestampDrawnFormat(const VideoFormat& input);
std::unique_ptr<Encoder> withTimestamp(std::unique_ptr<Encoder> inner, const VideoFormat& drawn, Corner corner);
std::unique_ptr<Encoder> createLibavEncoder(Codec codec, const CompressionSettings& settings, const VideoFormat& input,
                                            std::uint32_t microSecPerFrame, EncoderSetup* setup, Error* error);

} // namespace capwindow
