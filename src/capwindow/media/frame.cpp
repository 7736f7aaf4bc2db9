/*
 * Names and sizes pixel formats, recycles frame buffers and checks device stamps against the
 * steady clock. A buffer from acquire() comes back through its pointer's deleter, under the same
 * mutex that guards the free list.
 */
#include "capwindow/media/frame.h"

#include <chrono>

namespace capwindow {

const char* pixelFormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGR24: return "BGR24";
    case PixelFormat::RGB24: return "RGB24";
    case PixelFormat::YUYV: return "YUYV";
    case PixelFormat::NV12: return "NV12";
    case PixelFormat::YU12: return "YU12";
    case PixelFormat::MJPEG: return "MJPEG";
    case PixelFormat::H264: return "H264";
    }
    return "?";
}

std::size_t frameBytes(PixelFormat format, int width, int height)
{
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    switch (format) {
    case PixelFormat::BGR24:
    case PixelFormat::RGB24: return w * h * 3;
    case PixelFormat::YUYV: return w * h * 2;
    case PixelFormat::NV12:
    // Chroma sides round up, so 5x3 takes 15 + 2 * 3 * 2 = 27 bytes.
    case PixelFormat::YU12: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case PixelFormat::MJPEG:
    case PixelFormat::H264: return 0;
    }
    return 0;
}

FramePool::FramePool(std::size_t maxFree) : shared_(std::make_shared<Shared>())
{
    shared_->maxFree = maxFree;
}

FramePool::~FramePool() = default;

MutableFramePtr FramePool::acquire(std::size_t bytes)
{
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->free.empty()) {
            frame = std::move(shared_->free.back());
            shared_->free.pop_back();
        }
    }
    if (!frame)
        frame = std::make_unique<Frame>();
    // Buffers only grow, so frame->size, not data.size(), tells the bytes in use. A reused frame
    // still carries its earlier width, stride and format.
    if (frame->data.size() < bytes + kFrameReadSlack)
        frame->data.resize(bytes + kFrameReadSlack);
    frame->size = bytes;
    // Held weakly, or frames still out would keep the free list alive after the pool is gone.
    std::weak_ptr<Shared> weak = shared_;
    return MutableFramePtr(frame.release(), [weak](Frame* f) {
        // Declared before the lock, so a surplus frame is freed after the mutex is released.
        std::unique_ptr<Frame> owned(f);
        if (auto shared = weak.lock()) {
            std::lock_guard lock(shared->mutex);
            if (shared->free.size() < shared->maxFree)
                shared->free.push_back(std::move(owned));
        }
    });
}

std::int64_t steadyNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t believedDeviceStampUs(std::int64_t stampUs, std::int64_t nowUs)
{
    // With nowUs at 50,000,000, a stamp of 45,000,000 is kept, while 40,000,000, exactly the
    // tolerance behind, gives nowUs.
    return stampUs > 0 && stampUs <= nowUs && nowUs - stampUs < kDeviceStampToleranceUs ? stampUs : nowUs;
}

} // namespace capwindow
