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
    }
    return "?";
}

Codec codecFor(const CompressionSettings& settings, PixelFormat source)
{
    if (source == PixelFormat::MJPEG && !settings.codecChosen)
        return Codec::MjpegCopy;
    if (settings.codec == Codec::MjpegCopy && source != PixelFormat::MJPEG)
        return Codec::Mjpeg;
    return settings.codec;
}

} // namespace capwindow
