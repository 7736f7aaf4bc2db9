#pragma once
// The media types every part of the capture window shares: pixel formats, a stream's
// format, and a video frame. Plain data, no behaviour beyond sizes and names.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace capwindow {

enum class PixelFormat : std::uint8_t {
    BGR24, // packed B,G,R, top-down
    RGB24, // packed R,G,B, top-down
    YUYV,  // packed 4:2:2 Y0 U Y1 V
    NV12,  // Y plane, then interleaved UV plane at half height
    YU12,  // I420: Y plane, U plane, V plane (each chroma at half width and height)
    MJPEG, // one JPEG image per frame, variable size
    H264,  // one H.264 access unit per frame (Annex B byte stream), variable size; decoded in order
};
// YUYV, NV12 and YU12 frames are BT.601 limited range (16-235), as cameras deliver them.

const char* pixelFormatName(PixelFormat format); // both defined in media/frame.cpp

// Bytes of one frame of a fixed-size format with tightly packed rows; 0 for MJPEG and H264.
std::size_t frameBytes(PixelFormat format, int width, int height);

// Bytes a pooled frame holds past its size: converters built on vector code read whole
// blocks, a little past the end of the picture.
constexpr std::size_t kFrameReadSlack = 64;

struct Frame {
    PixelFormat format = PixelFormat::BGR24;
    int width = 0;
    int height = 0;
    int stride = 0;              // bytes per row of the first plane; planes follow packed
    std::vector<std::uint8_t> data;
    std::size_t size = 0;        // bytes used in data (data may be larger)
    std::int64_t timestampUs = 0; // capture time on the steady clock, microseconds
    std::uint64_t sequence = 0;  // the driver's frame counter, from 0 at stream start
    // The device's own frame number, which also counts frames lost before they reached us
    // (V4L2's buffer sequence); none where the source has no such counter.
    std::optional<std::uint64_t> deviceSequence;

    const std::uint8_t* bytes() const { return data.data(); }
};

using FramePtr = std::shared_ptr<const Frame>;
using MutableFramePtr = std::shared_ptr<Frame>;

struct VideoFormat {
    PixelFormat format = PixelFormat::YUYV;
    int width = 320;
    int height = 240;
    std::uint32_t frameIntervalUs = 66666; // time between frames

    bool operator==(const VideoFormat&) const = default;
};

} // namespace capwindow
