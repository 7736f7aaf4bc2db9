#include "capwindow/recording/compression.h"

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
    }
    return "?";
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
    if ((settings.codec == Codec::MjpegCopy || settings.codec == Codec::H264Copy) && settings.codec != copy)
        return Codec::Mjpeg;
    return settings.codec;
}

} // namespace capwindow
