/*
 * Maps each raw format to its libav twin, and compressed ones to AV_PIX_FMT_NONE, which
 * FrameConverter takes as a refusal.
 */
#include "capwindow/media/av_pixel_format.h"

namespace capwindow {

AVPixelFormat avPixelFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGR24: return AV_PIX_FMT_BGR24;
    case PixelFormat::RGB24: return AV_PIX_FMT_RGB24;
    case PixelFormat::YUYV: return AV_PIX_FMT_YUYV422;
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    case PixelFormat::YU12: return AV_PIX_FMT_YUV420P;
    case PixelFormat::MJPEG:
    case PixelFormat::H264: return AV_PIX_FMT_NONE;
    }
    // Reached only by a value outside the enumerators.
    return AV_PIX_FMT_NONE;
}

} // namespace capwindow
