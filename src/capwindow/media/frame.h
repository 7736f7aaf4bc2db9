#pragma once
// The pool that video frames travel in, from a driver to the preview and the recorder.
//
// A frame (media/media_types.h) is immutable once published. Drivers fill pooled buffers
// (FramePool) and hand out FramePtr; the buffer returns to its pool when the last reader
// lets go, so the steady state allocates nothing per frame.
#include "capwindow/media/media_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace capwindow {

// The longest side of a picture the program converts or decodes; a longer one is corrupt.
inline constexpr int kMaxFrameDimension = 16384;

// A pool of frame buffers. acquire() reuses a returned buffer when one is free; the
// pool may be destroyed while frames are still out (they are then simply freed).
class FramePool {
public:
    explicit FramePool(std::size_t maxFree = 16);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A frame whose data holds at least `bytes` bytes, and kFrameReadSlack more after them
    // (contents unspecified).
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

// A device's own time of a frame (CLOCK_MONOTONIC in microseconds, the steady clock's base),
// when it can be believed: after the clock's start, not ahead of `nowUs` and less than
// kDeviceStampToleranceUs behind it; `nowUs` otherwise. The tolerance is wide: frames that
// waited in the device's buffers while the machine was busy keep their true times.
inline constexpr std::int64_t kDeviceStampToleranceUs = 10'000'000;
std::int64_t believedDeviceStampUs(std::int64_t stampUs, std::int64_t nowUs);

} // namespace capwindow
