#pragma once
// Our pixel formats as libav names them: the one table, for every use of libswscale and
// libavcodec. MJPEG has no libav pixel format (its frames are decoded first).
#include "capwindow/media/frame.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace capwindow {

AVPixelFormat avPixelFormat(PixelFormat format);

} // namespace capwindow
