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

} // namespace capwindow
