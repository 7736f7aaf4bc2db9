#pragma once
// Conversions between the frame formats: every format to BGR24 (preview, uncompressed
// recording) and to planar YUV 4:2:0 (encoders). MJPEG is decoded with libjpeg-turbo; the
// rest go through libswscale. A converter keeps its scaler contexts between calls, so
// one converter per consumer thread.
//
// Every conversion checks the frame first: a size outside 1..16384, a stride shorter
// than a row, or fewer bytes than the frame's rows and planes need is refused (false),
// never read past.
#include "capwindow/media/frame.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace capwindow {

class FrameConverter {
public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Writes the frame as top-down BGR24 rows of `dstStride` bytes into dst, which holds
    // at least dstStride * height bytes. False when the frame cannot be decoded (a
    // corrupt MJPEG frame) or its format is unknown.
    bool toBgr24(const Frame& frame, std::uint8_t* dst, int dstStride);

    // Writes a raw (not MJPEG) frame scaled to width x height as top-down rows of B,G,R,255
    // (QImage's RGB32), `dstStride` bytes apart. False for MJPEG and for a frame that
    // cannot be read.
    bool toBgrx(const Frame& frame, int width, int height, std::uint8_t* dst, int dstStride);

    // Writes the frame as I420 (Y, then U, then V, tightly packed) into dst, which is
    // resized as needed: BT.601, limited range like the YUV frames of frame.h (what
    // libavcodec's encoders assume), or full range for JPEG. False when the frame cannot
    // be decoded.
    enum class YuvRange { Limited, Full };
    bool toI420(const Frame& frame, std::vector<std::uint8_t>& dst, YuvRange range = YuvRange::Limited);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when the bytes look like one complete JPEG image whose header names the given
// size (start and end markers present, header readable). Cheap: does not decode.
bool isPlausibleJpeg(const std::uint8_t* data, std::size_t size, int width, int height);

} // namespace capwindow
