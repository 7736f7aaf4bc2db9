#pragma once
// What the recorder writes: the codec and its settings, and the sound beside the picture,
// chosen in the compression dialog.
#include "capwindow/media/media_types.h"
#include "capwindow/sound/sound_choice.h"

#include <cstdint>
#include <optional>

namespace capwindow {

enum class Codec : std::uint8_t {
    Uncompressed, // 24-bit DIB, bottom-up BGR
    Mjpeg,        // Motion JPEG encoded with libjpeg-turbo
    MjpegCopy,    // the camera's own JPEG frames, copied unchanged (MJPEG sources only)
    Ffv1,         // lossless, libavcodec
    Mpeg4,        // MPEG-4 part 2, libavcodec
    H264Copy,     // the camera's own H.264 access units, copied unchanged (H.264 sources only)
};

struct CompressionSettings {
    Codec codec = Codec::Mjpeg;
    int quality = 85;          // 1..100, for Mjpeg (and mapped to a quantiser for Mpeg4)
    int keyFrameInterval = 15; // frames between key frames, for Mpeg4 and Ffv1
    SoundChoice sound;
    // The user picked the codec in the dialog. Until then it follows the source: a camera
    // that sends JPEG or H.264 has its own frames copied, any other is encoded with `codec`.
    bool codecChosen = false;

    bool operator==(const CompressionSettings&) const = default;
};

const char* codecName(Codec codec);

// The copying codec for frames the camera compresses itself (MJPEG, H264); none for others.
std::optional<Codec> copyCodecFor(PixelFormat source);

// The codec a recording of this source uses: the camera's own JPEG or H.264 frames while no
// codec was picked, and Motion JPEG in place of copying frames the source does not send.
Codec codecFor(const CompressionSettings& settings, PixelFormat source);

} // namespace capwindow
