#include "capwindow/preview/preview_worker.h"

#include <pthread.h>

namespace capwindow {

PreviewWorker::PreviewWorker(std::function<void()> ready, DecoderFactory makeDecoder)
    : ready_(std::move(ready)), makeDecoder_(std::move(makeDecoder))
{
}

PreviewWorker::~PreviewWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void PreviewWorker::show(FramePtr frame, QSize area)
{
    // Started with the first frame: the program makes a capture window at every "open
    // device" and keeps them all, most of them never previewing again.
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    FramePtr replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(waiting_, std::move(frame));
        waitingArea_ = area;
    }
    wake_.notify_one();
    // A replaced frame goes back to its pool here, outside the lock.
}

std::optional<QImage> PreviewWorker::takePicture()
{
    std::lock_guard lock(mutex_);
    return std::exchange(picture_, std::nullopt);
}

void PreviewWorker::clear()
{
    FramePtr dropped;
    std::optional<QImage> picture;
    std::lock_guard lock(mutex_);
    dropped = std::exchange(waiting_, nullptr);
    picture = std::exchange(picture_, std::nullopt);
    ++generation_;
}

void PreviewWorker::run()
{
    pthread_setname_np(pthread_self(), "preview"); // so that top and perf tell it apart
    for (;;) {
        FramePtr frame;
        QSize area;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || waiting_; });
            if (stopping_)
                return;
            frame = std::exchange(waiting_, nullptr);
            area = waitingArea_;
            generation = generation_;
        }
        QImage picture;
        const bool made = decode(*frame, area, picture);
        frame.reset(); // the frame's buffer goes back to the driver before the picture is handed on
        if (!made)
            continue; // a damaged frame: the window keeps the last good picture
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || generation != generation_)
                continue;
            picture_ = std::move(picture);
        }
        if (ready_)
            ready_();
    }
}

bool PreviewWorker::decode(const Frame& frame, QSize area, QImage& picture)
{
    const QSize size = previewSize(QSize(frame.width, frame.height), area);
    if (size.isEmpty())
        return false;
    auto& decoder = decoders_[frame.format];
    if (!decoder && makeDecoder_)
        decoder = makeDecoder_(frame.format);
    return decoder && decoder->decode(frame, size, picture);
}

} // namespace capwindow
