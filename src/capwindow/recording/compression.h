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
    H264,         // H.264 through libavcodec: a hardware encoder where one works, else x264
};

// How hard the H.264 encoder works for each frame: a slower step stores the same picture in
// fewer bytes. The steps map to x264's presets (h264_encoding.cpp).
enum class H264Speed : std::uint8_t {
    Fastest, // ultrafast: 1080p30 in real time on two cores
    Fast,    // veryfast
    Balanced, // medium
    Smallest, // slow: may not keep up with large pictures; its lost frames are counted
};

// The corner of the picture the date and time are drawn in.
enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

struct CompressionSettings {
    Codec codec = Codec::Mjpeg;
    int quality = 85;          // 1..100, for Mjpeg (and mapped to a quantiser for Mpeg4)
    int keyFrameInterval = 15; // frames between key frames, for Mpeg4 and Ffv1
    SoundChoice sound;
    // The user picked the codec in the dialog. Until then it follows the source: a camera
    // that sends JPEG or H.264 has its own frames copied, any other is encoded with `codec`.
    bool codecChosen = false;
    H264Speed h264Speed = H264Speed::Fast;
    // Try a hardware H.264 encoder (VAAPI, V4L2 memory-to-memory) before x264.
    bool h264Hardware = true;
    // The date and time of each frame drawn into the picture before it is encoded; not for
    // the copying codecs, whose frames are stored as the camera made them.
    bool timestamp = false;
    Corner timestampCorner = Corner::TopLeft;

    bool operator==(const CompressionSettings&) const = default;
};

const char* codecName(Codec codec);

// True for the codecs that store the camera's own frames unchanged.
bool copiesFrames(Codec codec);

// x264's constant rate factor for a quality of 1..100: 85, the default, gives 23 (x264's own
// default), 100 gives 18 (hard to tell from the source), 1 gives 51 (its coarsest).
int h264RateFactor(int quality);

// The copying codec for frames the camera compresses itself (MJPEG, H264); none for others.
std::optional<Codec> copyCodecFor(PixelFormat source);

// The codec a recording of this source uses: the camera's own JPEG or H.264 frames while no
// codec was picked, and Motion JPEG in place of copying frames the source does not send.
Codec codecFor(const CompressionSettings& settings, PixelFormat source);

} // namespace capwindow
