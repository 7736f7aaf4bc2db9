/*
 * Settles which codec a recording uses from the user's settings and the source's pixel format, and
 * maps the quality setting to x264's scale.
 */
#include "capwindow/recording/compression.h"

#include <algorithm>

namespace capwindow {

const char* codecName(Codec codec)
{
    switch (codec) {
    case Codec::Uncompressed: return "Uncompressed";
    case Codec::Mjpeg: return "MJPEG";
    case Codec::MjpegCopy: return "MJPEG copy";
    case Codec::Ffv1: return "FFV1";
    case Codec::Mpeg4: return "MPEG-4";
    case Codec::H264Copy: return "H.264 copy";
    case Codec::H264: return "H.264";
    }
    return "?";
}

bool copiesFrames(Codec codec) { return codec == Codec::MjpegCopy || codec == Codec::H264Copy; }

int h264RateFactor(int quality)
{
    // Out-of-range qualities are clamped first, so the result stays within 18 to 51. For 85, (2805
    // + 50) / 100 is 28, giving 23.
    const int q = std::clamp(quality, 1, 100);
    return 51 - (q * 33 + 50) / 100; // rounded: 85 -> 23, 100 -> 18, 1 -> 51
}

std::optional<Codec> copyCodecFor(PixelFormat source)
{
    if (source == PixelFormat::MJPEG)
        return Codec::MjpegCopy;
    if (source == PixelFormat::H264)
        return Codec::H264Copy;
    return std::nullopt;
}

Codec codecFor(const CompressionSettings& settings, PixelFormat source)
{
    const std::optional<Codec> copy = copyCodecFor(source);
    if (copy && !settings.codecChosen)
        return *copy;
    // An empty copy compares unequal to any codec, so a copying codec kept from another camera
    // also falls back here.
    if ((settings.codec == Codec::MjpegCopy || settings.codec == Codec::H264Copy) && settings.codec != copy)
        return Codec::Mjpeg;
    return settings.codec;
}

} // namespace capwindow
