#pragma once
// The newest frame of a stream, for the preview: the driver thread stores, the UI thread
// takes. Holding the lock costs a pointer swap, so neither side ever waits on the other.
#include "capwindow/media/frame.h"

#include <mutex>

namespace capwindow {

class LatestFrame {
public:
    void store(FramePtr frame)
    {
        std::lock_guard lock(mutex_);
        frame_.swap(frame);
        // The previous frame (now in `frame`) is released after the lock.
    }

    FramePtr load() const
    {
        std::lock_guard lock(mutex_);
        return frame_;
    }

    void clear() { store(nullptr); }

private:
    mutable std::mutex mutex_;
    FramePtr frame_;
};

} // namespace capwindow
