/*
 * Acts as a camera made in software: a worker thread paints pattern frames and hands them to the
 * frame callback, on a fixed time grid or, with realTime off, without waiting. start() reads the
 * format once and gives it to a painter that the worker then owns, so a later setFormat() takes
 * effect at the next start(). The pattern and the time display are atomics read for each frame, so
 * those controls act on a running stream. stop() raises a flag under the mutex, wakes the worker
 * and joins it, unless the worker itself is the caller.
 */
#include "capwindow/drivers/test_pattern_driver.h"

#include "capwindow/drivers/test_pattern_painter.h"
#include "capwindow/sound/sync_mark.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace capwindow {
namespace {

// setFormat() clamps to these limits. The sizes and rates listed below lie within them, but are
// only what formats() offers.
constexpr int kMinWidth = 160, kMaxWidth = 3840;
constexpr int kMinHeight = 120, kMaxHeight = 2160;
constexpr std::uint32_t kMinIntervalUs = 1000;       // 1000 frames per second
constexpr std::uint32_t kMaxIntervalUs = 10'000'000; // one frame in ten seconds
constexpr int kSizes[][2] = {{160, 120}, {320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1920, 1080},
                             {2560, 1440}, {3840, 2160}};
constexpr int kRates[] = {5, 10, 15, 20, 25, 30};
constexpr PixelFormat kFormats[] = {PixelFormat::BGR24, PixelFormat::RGB24, PixelFormat::YUYV};

// "HH:MM:SS.mmm" in local time.
void formatTimeOfDay(std::chrono::system_clock::time_point now, char (&text)[16])
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Rounds down for times before the epoch too, so millis stays within 0 to 999: -1 ms gives
    // second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const std::time_t seconds = static_cast<std::time_t>(sinceEpoch >= 0 ? sinceEpoch / 1000 : (sinceEpoch - 999) / 1000);
    const int millis = static_cast<int>(sinceEpoch - static_cast<long long>(seconds) * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

class TestPatternDriver final : public Driver {
public:
    explicit TestPatternDriver(TestPatternOptions options) : options_(std::move(options)) {}
    // The worker uses this object's members, and destroying a std::thread that is still joinable
    // ends the program, so the worker is joined first.
    ~TestPatternDriver() override { stop(); }

    std::string name() const override { return testPatternName(); }
    bool hasOwnSound() const override { return true; }

    bool open() override
    {
        open_ = true;
        return true;
    }
    void close() override
    {
        stop();
        open_ = false;
    }
    bool isOpen() const override { return open_; }

    // Offers each pixel format at each size with the same six intervals, 24 options in all.
    std::vector<FormatOption> formats() const override
    {
        std::vector<std::uint32_t> intervals;
        for (int fps : kRates)
            intervals.push_back(static_cast<std::uint32_t>((1'000'000 + fps / 2) / fps)); // 15: 66667, as cameras round
        std::vector<FormatOption> list;
        for (PixelFormat pixelFormat : kFormats)
            for (const auto& size : kSizes)
                list.push_back({pixelFormat, size[0], size[1], intervals});
        return list;
    }

    VideoFormat format() const override
    {
        std::lock_guard lock(mutex_);
        return format_;
    }

    // Adjusts a request to what can be drawn and refuses only the compressed formats, so the
    // caller has to read format() to learn what it got. A request for NV12 at 641x100 with
    // interval 0 becomes YUYV at 640x120 with 1000 us.
    bool setFormat(const VideoFormat& wanted) override
    {
        VideoFormat adjusted = wanted;
        switch (wanted.format) {
        case PixelFormat::BGR24:
        case PixelFormat::RGB24:
        case PixelFormat::YUYV: break;
        case PixelFormat::NV12:
        case PixelFormat::YU12: adjusted.format = PixelFormat::YUYV; break; // the nearest YUV we draw
        case PixelFormat::MJPEG:
        case PixelFormat::H264: return false;
        }
        // Clearing the lowest bit after the clamp cannot go below the minimum, because kMinWidth
        // is even.
        adjusted.width = std::clamp(wanted.width, kMinWidth, kMaxWidth) & ~1; // YUYV needs pixel pairs
        adjusted.height = std::clamp(wanted.height, kMinHeight, kMaxHeight);
        adjusted.frameIntervalUs = std::clamp(wanted.frameIntervalUs, kMinIntervalUs, kMaxIntervalUs);
        std::lock_guard lock(mutex_);
        format_ = adjusted;
        return true;
    }

    std::vector<ControlInfo> controls() const override
    {
        ControlInfo pattern;
        pattern.id = kTestPatternChoiceControl;
        pattern.name = "圖樣";
        pattern.kind = ControlInfo::Kind::Menu;
        pattern.minimum = 0;
        pattern.maximum = kTestPatternKinds - 1;
        pattern.defaultValue = static_cast<int>(TestPatternKind::ColourBars);
        pattern.value = pattern_.load();
        pattern.menuItems = {"彩條", "灰階漸層", "全黑"};

        ControlInfo showTime;
        showTime.id = kTestPatternShowTimeControl;
        showTime.name = "顯示時間";
        showTime.kind = ControlInfo::Kind::Boolean;
        showTime.minimum = 0;
        showTime.maximum = 1;
        showTime.defaultValue = 1;
        showTime.value = showTime_.load() ? 1 : 0;
        return {pattern, showTime};
    }

    // Values out of range are refused, not clamped, and leave the setting as it was. The worker
    // sees an accepted value at its next frame.
    bool setControl(std::uint32_t id, std::int32_t value) override
    {
        if (id == kTestPatternChoiceControl) {
            if (value < 0 || value >= kTestPatternKinds)
                return false;
            pattern_ = value;
            return true;
        }
        if (id == kTestPatternShowTimeControl) {
            if (value != 0 && value != 1)
                return false;
            showTime_ = value != 0;
            return true;
        }
        return false;
    }

    bool start(DriverCallbacks callbacks, int /*buffers*/) override
    {
        // The thread check still matters after a callback has called stop(): streaming_ is false
        // by then, and the join below would have the worker wait for itself.
        if (!open_ || streaming_ || onWorkerThread())
            return false;
        // This must come before stopRequested_ is cleared, or the old loop could miss its stop and
        // run on. Assigning to a joinable std::thread would also end the program.
        if (worker_.joinable()) // stopped from inside a callback earlier
            worker_.join();
        // Prepared before the thread exists, so a failure can be returned to the caller with
        // nothing to undo.
        TestPatternPainter painter;
        if (!painter.prepare(format(), static_cast<TestPatternKind>(pattern_.load())))
            return false;
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = false;
        }
        // Set before the thread begins, so the first callback already sees a running stream, and a
        // stop() made from it is not overwritten here.
        streaming_ = true;
        worker_ = std::thread([this, painter = std::move(painter), callbacks = std::move(callbacks)]() mutable {
            // Stored before the first callback can run, as stop() and start() use it to recognise
            // a call from inside one.
            workerId_ = std::this_thread::get_id();
            run(painter, callbacks);
            // Cleared at the end because the system may give a finished thread's id to a new one,
            // which would then pass for the worker.
            workerId_ = std::thread::id();
        });
        return true;
    }

    void stop() override
    {
        {
            // Changing the flag under the mutex keeps the worker from missing the wake-up between
            // testing it and going to sleep.
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        wake_.notify_all();
        streaming_ = false;
        // Called from one of our own callbacks: the loop ends when the callback returns,
        // and the controlling thread joins it in its next start(), stop() or close().
        if (!onWorkerThread() && worker_.joinable())
            worker_.join();
    }

    bool isStreaming() const override { return streaming_; }

private:
    // Only the worker itself can find its own id here, so this needs no lock.
    bool onWorkerThread() const { return workerId_.load() == std::this_thread::get_id(); }

    void run(TestPatternPainter& painter, const DriverCallbacks& callbacks)
    {
        using clock = std::chrono::steady_clock;
        const VideoFormat streamFormat = painter.format();
        TestPatternKind kind = painter.kind();
        const auto interval = std::chrono::microseconds(streamFormat.frameIntervalUs);
        // Deadlines are counted from this fixed point, not from the last wake-up, so small delays
        // do not add up over a long stream.
        const clock::time_point origin = clock::now();
        std::int64_t tick = 0; // index of the next deadline, origin + tick * interval
        std::uint64_t sequence = 0;
        char timeText[16] = {};
        SyncFlash flash;

        for (;;) {
            if (options_.realTime) {
                std::unique_lock lock(mutex_);
                // A late wake-up keeps the deadline nearest to now, but never repeats one:
                // frames stay on the grid and nothing bursts.
                for (;;) {
                    // True means a stop was asked for, and a passed deadline gives false. The
                    // mutex is free during the wait and again once this block ends, so painting
                    // and callbacks never hold up format() or stop().
                    if (wake_.wait_until(lock, origin + tick * interval, [this] { return stopRequested_; }))
                        return;
                    const auto late = clock::now() - (origin + tick * interval);
                    if (late <= interval / 2)
                        break;
                    // With an interval of 66667 us and a wake-up 150000 us late, this adds (150000
                    // + 33333) / 66667 = 2 ticks. The new deadline is about 16666 us past, within
                    // half an interval, so the next pass leaves the loop.
                    tick += (late + interval / 2) / interval; // at least 1, as late > interval / 2
                }
            } else {
                std::lock_guard lock(mutex_);
                if (stopRequested_)
                    return;
            }

            const auto wanted = static_cast<TestPatternKind>(pattern_.load());
            // The kind changes only when prepare() succeeds, so a failed switch is tried again at
            // the next frame.
            if (wanted != kind && painter.prepare(streamFormat, wanted))
                kind = wanted;

            MutableFramePtr frame = pool_.acquire(painter.frameSize());
            // Taken once, and used for the sync flash as well, so the flash is decided by the very
            // time the frame carries.
            frame->timestampUs = steadyNowUs();
            const bool showTime = showTime_;
            if (showTime)
                formatTimeOfDay(options_.clock ? options_.clock() : std::chrono::system_clock::now(), timeText);
            painter.paint(frame->data.data(), sequence, showTime ? std::string_view(timeText) : std::string_view(),
                          flash.showsFlash(frame->timestampUs, streamFormat.frameIntervalUs));
            frame->format = streamFormat.format;
            frame->width = streamFormat.width;
            frame->height = streamFormat.height;
            frame->stride = painter.stride();
            frame->size = painter.frameSize();
            // Counts frames painted, so it goes up by one even where tick has jumped.
            frame->sequence = sequence++;
            frame->deviceSequence.reset(); // ticks it skipped are not counted: placed by time
            if (callbacks.onFrame)
                callbacks.onFrame(std::move(frame));
            // Moves one deadline on, however long the callback took; the lateness test above makes
            // up for a slow one.
            ++tick;
        }
    }

    TestPatternOptions options_;
    bool open_ = false;
    VideoFormat format_ = defaultTestPatternFormat();
    std::atomic<int> pattern_{static_cast<int>(TestPatternKind::ColourBars)};
    std::atomic<bool> showTime_{true};
    std::atomic<bool> streaming_{false};

    mutable std::mutex mutex_; // guards format_ and stopRequested_
    std::condition_variable wake_;
    // Stays set after a stop until the next start() clears it.
    bool stopRequested_ = false;
    std::thread worker_; // touched by the controlling thread only
    // The empty id equals that of no running thread, so onWorkerThread() is false whenever there
    // is no worker.
    std::atomic<std::thread::id> workerId_{};
    FramePool pool_{8};
};

} // namespace

std::string testPatternName() { return "測試圖樣 (內建)"; }

VideoFormat defaultTestPatternFormat()
{
    // 66667 us is 15 frames per second, rounded the same way as in formats().
    return {PixelFormat::BGR24, 320, 240, 66667};
}

std::unique_ptr<Driver> makeTestPatternDriver(TestPatternOptions options)
{
    return std::make_unique<TestPatternDriver>(std::move(options));
}

} // namespace capwindow
