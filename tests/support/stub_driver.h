/*
 * Streams numbered frames from one worker thread, run(), which start() creates and stop() ends and
 * joins. The other methods steer it through flags set under a mutex and a condition variable that
 * cuts its wait for the next frame short. Callbacks run on that worker with the mutex released, so
 * they may lose or restore the device but must not stop or close the driver, which would make the
 * thread join itself.
 */
#pragma once
// A small driver for tests: solid BGR24 frames carrying their sequence strip, delivered
// in real time on a thread of its own, with switches for a busy device and for losing
// the device while it streams.
#include "capwindow/drivers/driver.h"
#include "capwindow/media/frame.h"
#include "capwindow/media/sequence_strip.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace teststub {

using namespace capwindow;

class StubDriver : public Driver {
public:
    // Held through a shared pointer, so a test can keep reading the counts after the driver is
    // gone; atomic, so it can do so from another thread.
    struct Counters {
        std::atomic<int> opens{0}, closes{0}, starts{0}, stops{0};
        std::atomic<int> lastBuffers{0};
        std::atomic<bool> busy{false};
    };

    explicit StubDriver(std::shared_ptr<Counters> counters = std::make_shared<Counters>())
        : counters_(std::move(counters))
    {
        format_.format = PixelFormat::BGR24;
        format_.width = 320;
        format_.height = 240;
        format_.frameIntervalUs = 20000;
    }
    // Destroying a std::thread that is still joinable ends the program, so the worker is joined
    // first. This adds to stops when it was streaming, but not to closes.
    ~StubDriver() override { stop(); }

    std::string name() const override { return "stub"; }
    bool open() override
    {
        // A refused open leaves the opens count as it was.
        if (counters_->busy)
            return false;
        ++counters_->opens;
        open_ = true;
        return true;
    }
    void close() override
    {
        stop();
        if (open_)
            ++counters_->closes;
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    std::vector<FormatOption> formats() const override
    {
        return {{PixelFormat::BGR24, 320, 240, {}}, {PixelFormat::BGR24, 640, 480, {}}};
    }
    VideoFormat format() const override { return format_; }
    bool setFormat(const VideoFormat& format) override
    {
        // Accepts more than formats() lists: any BGR24 size from 16x16 up, so 100x50 passes and
        // 15x240 does not.
        if (format.width < 16 || format.height < 16 || format.format != PixelFormat::BGR24)
            return false;
        format_ = format;
        return true;
    }
    bool start(DriverCallbacks callbacks, int buffers) override
    {
        // A joinable thread is what marks a running stream, also while the device is lost, so a
        // second start is refused until stop() has joined it.
        if (!open_ || thread_.joinable())
            return false;
        ++counters_->starts;
        counters_->lastBuffers = buffers;
        // No lock is needed as the worker does not exist yet. Clearing the flags keeps a loss
        // asked for during the last stream out of this one.
        stopping_ = false;
        lose_ = restore_ = false;
        callbacks_ = std::move(callbacks);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() override
    {
        if (!thread_.joinable())
            return;
        {
            // Set under the mutex so that the change cannot fall between the worker's check of its
            // condition and its sleep, where the wake-up would be missed. The lock must be gone
            // before the join, as the worker needs it to wake.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        ++counters_->stops;
    }
    bool isStreaming() const override { return thread_.joinable() && !lost_; }
    // Frames delivered since the stream started; the next frame's sequence number.
    std::uint64_t framesSent() const { return sent_.load(); }

    // Makes the streaming thread report the device lost; restoreDevice() brings it back
    // (as a driver that reconnects by itself does).
    void loseDevice()
    {
        {
            std::lock_guard lock(mutex_);
            lose_ = true;
        }
        wake_.notify_all();
    }
    void restoreDevice()
    {
        {
            std::lock_guard lock(mutex_);
            restore_ = true;
        }
        wake_.notify_all();
    }

private:
    void run()
    {
        lost_ = false;
        sent_ = 0;
        std::uint64_t sequence = 0;
        auto deadline = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // Each deadline builds on the last one, so the time spent making a frame does not slow
            // the rate: at 20000 µs frames are due at 20, 40 and 60 ms after the start.
            deadline += std::chrono::microseconds(format_.frameIntervalUs);
            wake_.wait_until(lock, deadline, [this] { return stopping_ || lose_; });
            if (stopping_)
                break;
            if (lose_) {
                // Set before the callback, so isStreaming() is already false inside onLost. The
                // mutex is released because restoreDevice() takes it; if onLost calls that, the
                // wait below sees the flag and returns at once.
                lost_ = true;
                lock.unlock();
                if (callbacks_.onLost)
                    callbacks_.onLost("unplugged");
                lock.lock();
                wake_.wait(lock, [this] { return stopping_ || restore_; });
                if (stopping_)
                    break;
                lose_ = restore_ = false;
                lost_ = false;
                lock.unlock();
                if (callbacks_.onRestored)
                    callbacks_.onRestored();
                lock.lock();
                // Starts the timing afresh. With the old deadline, a loss of one second at 20 ms a
                // frame would be followed by some 50 frames without a pause. The sequence runs on
                // without a gap.
                deadline = std::chrono::steady_clock::now();
                continue;
            }
            lock.unlock();
            const int w = format_.width, h = format_.height;
            // 320x240 takes 230400 bytes; the cast comes first so that the product is not computed
            // in int.
            MutableFramePtr frame = pool_.acquire(std::size_t(w) * h * 3);
            frame->format = PixelFormat::BGR24;
            frame->width = w;
            frame->height = h;
            frame->stride = w * 3;
            frame->size = std::size_t(w) * h * 3;
            std::memset(frame->data.data(), 0x40, frame->size);
            // Drawn after the grey fill, which would wipe it out. The strip carries the low 32
            // bits of the number, the frame's own field all of it.
            encodeSequenceStrip(frame->data.data(), w, h, w * 3, std::uint32_t(sequence));
            frame->sequence = sequence++;
            frame->timestampUs = steadyNowUs();
            // Called without the check the other two callbacks get, so start() must be given an
            // onFrame.
            callbacks_.onFrame(frame);
            // Raised only after the callback returns: while frame 0 is being handed over
            // framesSent() is still 0, and then it becomes 1.
            sent_.store(sequence);
            lock.lock();
        }
    }

    std::shared_ptr<Counters> counters_;
    VideoFormat format_;
    bool open_ = false;
    DriverCallbacks callbacks_;
    FramePool pool_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool lose_ = false;
    bool restore_ = false;
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> sent_{0};
};

} // namespace teststub
