#pragma once
// Video frames as they travel from a driver to the preview and the recorder.
//
// A frame is immutable once published. Drivers fill pooled buffers (FramePool) and hand
// out FramePtr; the buffer returns to its pool when the last reader lets go, so the
// steady state allocates nothing per frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
};
// YUYV, NV12 and YU12 frames are BT.601 limited range (16-235), as cameras deliver them.

const char* pixelFormatName(PixelFormat format);

// Bytes of one frame of a fixed-size format with tightly packed rows; 0 for MJPEG.
std::size_t frameBytes(PixelFormat format, int width, int height);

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

// A pool of frame buffers. acquire() reuses a returned buffer when one is free; the
// pool may be destroyed while frames are still out (they are then simply freed).
class FramePool {
public:
    explicit FramePool(std::size_t maxFree = 16);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A frame whose data holds at least `bytes` bytes (contents unspecified).
    MutableFramePtr acquire(std::size_t bytes);

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::unique_ptr<Frame>> free;
        std::size_t maxFree;
    };
    std::shared_ptr<Shared> shared_;
};

// Microseconds on the steady clock, the time base of every frame timestamp.
std::int64_t steadyNowUs();

} // namespace capwindow
