#include "capwindow/preview/preview_worker.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <pthread.h>

namespace capwindow {

namespace {

std::chrono::nanoseconds threadCpuTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

PreviewWorker::PreviewWorker(std::function<void()> ready, DecoderFactory makeDecoder, double cpuShare)
    : ready_(std::move(ready)), makeDecoder_(std::move(makeDecoder)), cpuShare_(std::clamp(cpuShare, 0.001, 1.0))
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
    auto nextStart = std::chrono::steady_clock::now();
    for (;;) {
        FramePtr frame;
        QSize area;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, nextStart, [this] { return stopping_; });
            wake_.wait(lock, [this] { return stopping_ || waiting_; });
            if (stopping_)
                return;
            frame = std::exchange(waiting_, nullptr);
            area = waitingArea_;
            generation = generation_;
        }
        QImage picture;
        const auto cpuBefore = threadCpuTime();
        const bool made = decode(*frame, area, picture);
        const auto cost = threadCpuTime() - cpuBefore;
        nextStart = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::nanoseconds>(cost * (1 / cpuShare_ - 1));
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
