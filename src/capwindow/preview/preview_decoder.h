#pragma once
// The preview's picture of one frame: decoded and scaled in one go to the size it is shown
// at, as a QImage in RGB32 (what the window paints without converting).
//
// A frame that fits the area the window shows is shown at its own size; a larger one is
// shrunk, keeping its shape, to fit it. One decoder per pixel format, made by
// makePreviewDecoder; a decoder keeps its library state between frames, so it is used by
// one thread at a time.
#include "capwindow/media/media_types.h"

#include <QImage>
#include <QSize>

#include <memory>

namespace capwindow {

class PreviewDecoder {
public:
    virtual ~PreviewDecoder() = default;
    // Writes the frame at `size` (previewSize's answer) into `picture`. False when the frame
    // cannot be decoded (a damaged JPEG image, a size other than its header's, too few bytes).
    virtual bool decode(const Frame& frame, QSize size, QImage& picture) = 0;
};

// The decoder for frames of `format`; null for a format the preview cannot show.
std::unique_ptr<PreviewDecoder> makePreviewDecoder(PixelFormat format);

// The size a frame of `frame` is shown at in a window that shows `area` of itself: its own
// size when it fits, else shrunk to fit keeping its shape; empty when nothing is seen.
QSize previewSize(QSize frame, QSize area);

// The largest reduction of libjpeg-turbo's (1/1, 1/2, 1/4, 1/8) whose picture is still at
// least `shown` in both directions: decoding at it skips most of the inverse DCT's work.
// The answer is the denominator (1, 2, 4 or 8).
int jpegReduction(QSize frame, QSize shown);

} // namespace capwindow
