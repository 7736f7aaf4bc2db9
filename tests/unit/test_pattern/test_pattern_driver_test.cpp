// The test-pattern driver: what it offers, how it adjusts requests, and how it paces,
// starts and stops its stream.
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/media/frame_convert.h"
#include "capwindow/media/sequence_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace capwindow;
using namespace std::chrono_literals;

namespace {

// Each test drives the test-pattern driver through its public interface: open it, choose a format,
// start it with a FrameSink's callbacks, block in waitFor until enough frames are in, stop, then
// inspect the copy that frames() returns. Frames arrive on the driver's own thread, so the sink
// keeps its list, its flags and its optional work function under one mutex. The callbacks hold a
// bare pointer to the sink, which is why every test declares the sink before the driver: the
// driver is then destroyed first. Timing is judged from the frames' own timestamps wherever
// possible, with bounds wide enough for a loaded machine.
constexpr auto kGenerous = 20s; // the machine is shared and may be very busy

// Collects what a driver delivers; the callback can be slowed down to play a busy consumer.
class FrameSink {
public:
    DriverCallbacks callbacks()
    {
        DriverCallbacks cb;
        cb.onFrame = [this](FramePtr frame) {
            std::function<void(const Frame&)> work;
            {
                // The lock covers only the bookkeeping. The work function is copied out and runs
                // unlocked, so a callback that sleeps or calls back into the driver does not hold
                // up waitFor() or frames().
                std::lock_guard lock(mutex_);
                if (closed_)
                    afterClose_ = true;
                frames_.push_back(frame);
                work = work_;
            }
            // Waiters are told before the work runs, so waitFor(3) can return while the callback
            // for frame 2 is still busy.
            changed_.notify_all();
            if (work)
                work(*frame);
        };
        // Set without the mutex, hence the atomic.
        cb.onLost = [this](const std::string&) { lost_ = true; };
        return cb;
    }

    void setWork(std::function<void(const Frame&)> work)
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
    }

    // Waits until `count` frames have arrived; false on timeout.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and after each wake-up, so frames that came
        // earlier count and spurious wake-ups do no harm.
        return changed_.wait_for(lock, kGenerous, [&] { return frames_.size() >= count; });
    }

    std::vector<FramePtr> frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

    // After this, any further frame is a fault.
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    bool frameAfterClose()
    {
        std::lock_guard lock(mutex_);
        return afterClose_;
    }
    bool lost() const { return lost_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FramePtr> frames_;
    std::function<void(const Frame&)> work_;
    // Both are guarded by mutex_. A late frame is still stored as well as flagged, so a test can
    // also notice it by the count.
    bool closed_ = false, afterClose_ = false;
    std::atomic<bool> lost_{false};
};

std::unique_ptr<Driver> openDriver(VideoFormat format, bool realTime = true)
{
    TestPatternOptions options;
    options.realTime = realTime;
    auto driver = makeTestPatternDriver(options);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
    // failure here is recorded and the driver is returned all the same.
    EXPECT_TRUE(driver->open());
    EXPECT_TRUE(driver->setFormat(format));
    return driver;
}

// Gives the frame interval in microseconds for a rate, rounded to the nearest: for 15 it is
// (1000000 + 7) / 15 = 66667, for 30 it is (1000000 + 15) / 30 = 33333.
std::uint32_t fps(int rate)
{
    return static_cast<std::uint32_t>((1'000'000 + rate / 2) / rate);
}

double secondsBetween(const Frame& a, const Frame& b)
{
    return static_cast<double>(b.timestampUs - a.timestampUs) / 1e6;
}

// Sequence numbers must equal the positions in the list, so they start at 0 with no gap or repeat.
// The ASSERT leaves only this helper and the test goes on, so tests that index into the list rely
// on an earlier waitFor for its length.
void expectConsecutive(const std::vector<FramePtr>& frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i]->sequence, i);
}

} // namespace

TEST(TestPatternDriver, OffersItsFormatsSizesAndRates)
{
    auto driver = makeTestPatternDriver();
    EXPECT_EQ(driver->name(), "測試圖樣 (內建)");
    EXPECT_FALSE(driver->isOpen());
    EXPECT_TRUE(driver->open());
    EXPECT_TRUE(driver->isOpen());
    EXPECT_EQ(driver->format(), (VideoFormat{PixelFormat::BGR24, 320, 240, 66667}));

    const auto options = driver->formats();
    for (PixelFormat format : {PixelFormat::BGR24, PixelFormat::RGB24, PixelFormat::YUYV})
        for (const auto& size : {std::pair{160, 120}, {320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1920, 1080},
                                {2560, 1440}, {3840, 2160}}) {
            const auto found = std::find_if(options.begin(), options.end(), [&](const FormatOption& o) {
                return o.format == format && o.width == size.first && o.height == size.second;
            });
            // Fatal, because the rate checks below dereference the entry.
            ASSERT_NE(found, options.end()) << pixelFormatName(format) << " " << size.first << "x" << size.second;
            for (int rate : {5, 10, 15, 20, 25, 30})
                EXPECT_NE(std::find(found->frameIntervalsUs.begin(), found->frameIntervalsUs.end(), fps(rate)),
                          found->frameIntervalsUs.end());
        }
    driver->close();
    EXPECT_FALSE(driver->isOpen());
}

TEST(TestPatternDriver, SetFormatKeepsWhatItCanAndAdjustsTheRest)
{
    // The format asked for, what setFormat should return, and what format() should report
    // afterwards. Width and height are limited separately to 160x120 up to 3840x2160, and the
    // interval to 1000 up to 10000000 microseconds, so 10 x -5 becomes 160x120.
    struct Case {
        VideoFormat asked;
        bool accepted;
        VideoFormat result;
    };
    const Case cases[] = {
        {{PixelFormat::YUYV, 1280, 720, 40000}, true, {PixelFormat::YUYV, 1280, 720, 40000}},
        {{PixelFormat::RGB24, 352, 288, 123456}, true, {PixelFormat::RGB24, 352, 288, 123456}}, // any size, any interval
        {{PixelFormat::BGR24, 641, 481, 33333}, true, {PixelFormat::BGR24, 640, 481, 33333}},   // even width
        {{PixelFormat::BGR24, 3840, 2160, 33333}, true, {PixelFormat::BGR24, 3840, 2160, 33333}},
        {{PixelFormat::BGR24, 4000, 3000, 33333}, true, {PixelFormat::BGR24, 3840, 2160, 33333}},
        {{PixelFormat::YUYV, 10, -5, 33333}, true, {PixelFormat::YUYV, 160, 120, 33333}},
        {{PixelFormat::BGR24, 320, 240, 0}, true, {PixelFormat::BGR24, 320, 240, 1000}},
        {{PixelFormat::BGR24, 320, 240, 0xFFFFFFFFu}, true, {PixelFormat::BGR24, 320, 240, 10'000'000}},
        {{PixelFormat::NV12, 320, 240, 66666}, true, {PixelFormat::YUYV, 320, 240, 66666}},
        {{PixelFormat::MJPEG, 640, 480, 66666}, false, {PixelFormat::BGR24, 320, 240, 66667}}, // unchanged
    };
    for (const Case& c : cases) {
        // A fresh driver for each case, so the refused MJPEG request shows the default format and
        // not what the case before it left behind.
        auto driver = makeTestPatternDriver();
        driver->open();
        EXPECT_EQ(driver->setFormat(c.asked), c.accepted) << pixelFormatName(c.asked.format);
        EXPECT_EQ(driver->format(), c.result) << pixelFormatName(c.asked.format) << " " << c.asked.width;
    }
}

TEST(TestPatternDriver, ControlsListAndApply)
{
    auto driver = makeTestPatternDriver();
    const auto controls = driver->controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].name, "圖樣");
    EXPECT_EQ(controls[0].kind, ControlInfo::Kind::Menu);
    // The maximum is the last valid menu index, so the number of items is one more.
    EXPECT_EQ(static_cast<int>(controls[0].menuItems.size()), controls[0].maximum + 1);
    EXPECT_EQ(controls[1].name, "顯示時間");
    EXPECT_EQ(controls[1].kind, ControlInfo::Kind::Boolean);
    EXPECT_EQ(controls[1].value, 1);

    EXPECT_TRUE(driver->setControl(kTestPatternChoiceControl, 2));
    EXPECT_TRUE(driver->setControl(kTestPatternShowTimeControl, 0));
    EXPECT_FALSE(driver->setControl(kTestPatternChoiceControl, 3));
    EXPECT_FALSE(driver->setControl(kTestPatternChoiceControl, -1));
    EXPECT_FALSE(driver->setControl(99, 0));
    // Read after the three refused calls: a value out of range or an unknown id must leave the
    // last accepted values in place.
    EXPECT_EQ(driver->controls()[0].value, 2);
    EXPECT_EQ(driver->controls()[1].value, 0);
}

TEST(TestPatternDriver, DeliversDecodableFramesInTheChosenFormat)
{
    for (PixelFormat format : {PixelFormat::BGR24, PixelFormat::RGB24, PixelFormat::YUYV}) {
        FrameSink sink;
        auto driver = openDriver({format, 160, 120, fps(30)}, false);
        // Taken before start(), so no frame's timestamp may be smaller.
        const std::int64_t before = steadyNowUs();
        ASSERT_TRUE(driver->start(sink.callbacks(), 4));
        ASSERT_TRUE(sink.waitFor(5));
        driver->stop();
        const auto frames = sink.frames();
        expectConsecutive(frames);
        FrameConverter converter;
        std::vector<std::uint8_t> bgr(160 * 120 * 3);
        // More than five frames may have arrived before stop() took effect, and each of them is
        // checked.
        for (const FramePtr& frame : frames) {
            EXPECT_EQ(frame->format, format);
            EXPECT_EQ(frame->width, 160);
            EXPECT_EQ(frame->height, 120);
            EXPECT_EQ(frame->size, frameBytes(format, 160, 120));
            EXPECT_GE(frame->timestampUs, before);
            ASSERT_TRUE(converter.toBgr24(*frame, bgr.data(), 160 * 3));
            // The sequence number is also drawn into the picture. Reading it back after the
            // conversion to BGR shows that the pixels belong to this frame and that the layout was
            // converted correctly.
            EXPECT_EQ(decodeSequenceStrip(bgr.data(), 160, 120, 160 * 3), frame->sequence);
        }
    }
}

TEST(TestPatternDriver, RealTimeKeepsTheRateWithoutDrift)
{
    // 15 fps: frame 30 comes two seconds after frame 0, never earlier.
    FrameSink sink;
    auto driver = openDriver({PixelFormat::BGR24, 320, 240, fps(15)});
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    ASSERT_TRUE(sink.waitFor(31));
    driver->stop();
    auto frames = sink.frames();
    expectConsecutive(frames);
    const double elapsed = secondsBetween(*frames[0], *frames[30]);
    // Thirty intervals of 66667 microseconds make 2.0 s. The lower bound leaves a little room for
    // a late first frame, the upper one for a late last frame.
    EXPECT_GE(elapsed, 1.9);
    EXPECT_LE(elapsed, 2.6);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i]->timestampUs, frames[i - 1]->timestampUs);
}

TEST(TestPatternDriver, SlowConsumerDoesNotStretchThePeriod)
{
    // Each callback takes 30 ms of a 66 ms period. Pacing by "sleep one interval after
    // each frame" would take 2.9 s for 30 frames; absolute deadlines take 2.0 s.
    FrameSink sink;
    auto driver = openDriver({PixelFormat::BGR24, 320, 240, fps(15)});
    // Set before start(), so frame 0 is slowed like the rest.
    sink.setWork([](const Frame&) { std::this_thread::sleep_for(30ms); });
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    ASSERT_TRUE(sink.waitFor(31));
    driver->stop();
    const auto frames = sink.frames();
    expectConsecutive(frames);
    const double elapsed = secondsBetween(*frames[0], *frames[30]);
    EXPECT_GE(elapsed, 1.9);
    // The limit lies between the 2.0 s of absolute deadlines and the 2.9 s of sleeping after each
    // frame, so it tells the two apart.
    EXPECT_LE(elapsed, 2.5);
}

TEST(TestPatternDriver, StalledConsumerSkipsDeadlinesWithoutBurstOrGap)
{
    // 10 fps; the consumer holds frame 3 for 450 ms, four and a half periods.
    FrameSink sink;
    auto driver = openDriver({PixelFormat::BGR24, 160, 120, fps(10)});
    // Frame 3 is due 300 ms after frame 0, so it is released at about 750 ms, when the deadlines
    // at 400, 500, 600 and 700 ms have passed.
    sink.setWork([](const Frame& frame) {
        if (frame.sequence == 3)
            std::this_thread::sleep_for(450ms);
    });
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    ASSERT_TRUE(sink.waitFor(10));
    driver->stop();
    const auto frames = sink.frames();
    expectConsecutive(frames); // skipped deadlines take no sequence numbers
    // No catching up: consecutive frames stay well apart, and frames stay on the grid.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(secondsBetween(*frames[i - 1], *frames[i]), 0.025) << "frame " << i;
    // The callback blocks delivery for 450 ms, so a gap below 400 ms would mean that the stall
    // never happened.
    EXPECT_GE(secondsBetween(*frames[3], *frames[4]), 0.4);
    // After the stall the frames are back on the original grid (start + n * 100 ms), not
    // on a grid restarted when the consumer let go (which would be 50 ms off).
    std::vector<double> phaseErrors;
    for (std::size_t i = 4; i < frames.size(); ++i) {
        // Distance from the nearest grid point, in seconds. A frame 812 ms after frame 0 is at
        // 8.12 periods, which rounds to 8 and leaves 0.012 s; one at 850 ms would be off by the
        // full 0.05 s.
        const double periods = secondsBetween(*frames[0], *frames[i]) / 0.1;
        phaseErrors.push_back(std::abs(periods - std::round(periods)) * 0.1);
    }
    std::sort(phaseErrors.begin(), phaseErrors.end());
    // The median is judged, not the worst value, so a few late wake-ups on a busy machine do not
    // fail the test. Ten frames give six errors, and index 3 is the fourth smallest.
    EXPECT_LT(phaseErrors[phaseErrors.size() / 2], 0.025);
}

TEST(TestPatternDriver, AsFastAsConsumedOutrunsRealTime)
{
    FrameSink sink;
    auto driver = openDriver({PixelFormat::BGR24, 320, 240, fps(5)}, false);
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    ASSERT_TRUE(sink.waitFor(50)); // ten seconds of frames at 5 fps
    driver->stop();
    const auto frames = sink.frames();
    expectConsecutive(frames);
    // At 5 fps the 49 intervals would take 9.8 s. Staying below 5 s shows that the interval does
    // not pace the stream when realTime is off.
    EXPECT_LT(secondsBetween(*frames[0], *frames[49]), 5.0);
}

TEST(TestPatternDriver, StopIsPromptAndFinal)
{
    // Ten seconds between frames: stop() must not wait for the next deadline.
    FrameSink sink;
    auto driver = openDriver({PixelFormat::BGR24, 320, 240, 10'000'000});
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    // With the first frame in, the next deadline is almost ten seconds away, so stop() has to
    // interrupt that wait. The 5 s limit below is half the interval.
    ASSERT_TRUE(sink.waitFor(1));
    const auto before = std::chrono::steady_clock::now();
    driver->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(driver->isStreaming());

    // As fast as possible: once stop() returns, no callback runs any more.
    FrameSink fastSink;
    auto fast = openDriver({PixelFormat::BGR24, 160, 120, fps(30)}, false);
    ASSERT_TRUE(fast->start(fastSink.callbacks(), 4));
    ASSERT_TRUE(fastSink.waitFor(20));
    fast->stop();
    // Closed only after stop() has returned, so frames delivered while it was stopping are allowed
    // and later ones set the flag.
    fastSink.close();
    const std::size_t count = fastSink.frames().size();
    std::this_thread::sleep_for(100ms); // a window in which a stray callback would show
    EXPECT_EQ(fastSink.frames().size(), count);
    EXPECT_FALSE(fastSink.frameAfterClose());
    // An ordinary stop must not be reported as a lost device.
    EXPECT_FALSE(fastSink.lost());
}

TEST(TestPatternDriver, RestartsFromSequenceZeroWithTheNewFormat)
{
    // One sink for each run, so the numbering of the second run can be checked from 0 on its own.
    FrameSink first, second;
    auto driver = openDriver({PixelFormat::BGR24, 320, 240, fps(30)}, false);
    ASSERT_TRUE(driver->start(first.callbacks(), 4));
    EXPECT_TRUE(driver->isStreaming());
    // The refused start must leave the running stream alone, and the wait that follows still needs
    // its frames.
    EXPECT_FALSE(driver->start(first.callbacks(), 4)); // already streaming
    ASSERT_TRUE(first.waitFor(3));
    driver->stop();
    driver->stop(); // twice is harmless

    ASSERT_TRUE(driver->setFormat({PixelFormat::YUYV, 640, 480, fps(30)}));
    ASSERT_TRUE(driver->start(second.callbacks(), 4));
    ASSERT_TRUE(second.waitFor(3));
    driver->close(); // stops the stream too
    EXPECT_FALSE(driver->isStreaming());
    const auto frames = second.frames();
    expectConsecutive(frames);
    EXPECT_EQ(frames[0]->format, PixelFormat::YUYV);
    EXPECT_EQ(frames[0]->width, 640);

    EXPECT_FALSE(driver->start(second.callbacks(), 4)); // closed
}

TEST(TestPatternDriver, StopFromInsideACallbackEndsTheStream)
{
    FrameSink sink, again;
    auto driver = openDriver({PixelFormat::BGR24, 160, 120, fps(30)}, false);
    Driver* raw = driver.get();
    // This stop() runs on the thread that delivers the frames, which cannot join itself. It can
    // only end the stream, and the join is left to the stop() made from the test's thread.
    sink.setWork([raw](const Frame& frame) {
        if (frame.sequence == 2)
            raw->stop();
    });
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    ASSERT_TRUE(sink.waitFor(3));
    driver->stop(); // joins the finished thread
    // Exactly three: frame 3 cannot be delivered until the callback for frame 2 returns, and by
    // then the stream has been told to stop.
    EXPECT_EQ(sink.frames().size(), 3u);
    ASSERT_TRUE(driver->start(again.callbacks(), 4));
    EXPECT_TRUE(again.waitFor(2));
    driver->stop();
}

TEST(TestPatternDriver, ControlsApplyWhileStreaming)
{
    FrameSink sink;
    auto driver = openDriver({PixelFormat::BGR24, 320, 240, fps(30)}, false);
    Driver* raw = driver.get();
    // The control is changed from inside a callback, on the delivering thread, so setControl must
    // not wait for that callback to finish. Frame 2 is already drawn by then, which makes frame 3
    // the first to show the change.
    sink.setWork([raw](const Frame& frame) {
        if (frame.sequence == 2)
            raw->setControl(kTestPatternChoiceControl, 2); // black
    });
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    ASSERT_TRUE(sink.waitFor(6));
    driver->stop();
    const auto frames = sink.frames();
    // Left edge, just below the strip: the white bar, then black from the next frame on.
    const std::size_t offset = static_cast<std::size_t>(32) * frames[0]->stride + 3;
    EXPECT_GT(frames[0]->bytes()[offset], 150);
    EXPECT_LT(frames[3]->bytes()[offset], 10);
}

TEST(TestPatternDriver, DrawsTheTimeOfTheGivenClock)
{
    // Runs a new driver with a frozen clock and returns the pixels around the drawn time from its
    // first frame. setFormat is not called, so the picture has the default 320x240 BGR24.
    auto paintedAt = [](std::chrono::system_clock::time_point when) {
        TestPatternOptions options;
        options.realTime = false;
        options.clock = [when] { return when; };
        FrameSink sink;
        auto driver = makeTestPatternDriver(options);
        driver->open();
        EXPECT_TRUE(driver->start(sink.callbacks(), 2));
        EXPECT_TRUE(sink.waitFor(1));
        driver->stop();
        // The vector is a temporary, but the sink still holds the frame, so the reference stays
        // valid.
        const Frame& frame = *sink.frames()[0];
        // The rows below the bars, where the time is, right of the sync mark's flash square
        // (a frame stamped near a whole second shows it).
        std::vector<std::uint8_t> rows;
        const std::size_t skip = static_cast<std::size_t>(frame.width / 4) * 3;
        for (int y = 180; y < frame.height; ++y) {
            const std::uint8_t* row = frame.bytes() + static_cast<std::size_t>(frame.stride) * y;
            // Stops at the last pixel and not at the stride, so padding bytes never enter the
            // comparison. Each of the 60 rows gives 960 - 240 = 720 bytes.
            rows.insert(rows.end(), row + skip, row + static_cast<std::size_t>(frame.width) * 3);
        }
        return rows;
    };
    const auto noon = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 30));
    // Two separate runs must agree first. Only then does the difference below show that a single
    // millisecond changes the drawn time.
    EXPECT_EQ(paintedAt(noon), paintedAt(noon));
    EXPECT_NE(paintedAt(noon), paintedAt(noon + 1ms));
}
