#pragma once
// Running a Recorder in tests: its finish callback, paced pushing, and plain recordings.
#include "support/media_probe.h"
#include "capwindow/engine/recording_feed.h"
#include "capwindow/recording/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <turbojpeg.h>

namespace recordertest {

using namespace capwindow;

constexpr std::uint32_t kPeriod = 40000; // 25 frames per second

// Waits for a condition with a generous timeout (the machine may be loaded).
inline bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Finished {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    RecorderResult result;

    Recorder::FinishedCallback callback()
    {
        return [this](const RecorderResult& r) {
            std::lock_guard lock(mutex);
            ++calls;
            result = r;
            cv.notify_all();
        };
    }
    bool isDone()
    {
        std::lock_guard lock(mutex);
        return calls > 0;
    }
    bool waitDone(std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [this] { return calls > 0; });
    }
    RecorderResult get()
    {
        waitDone(std::chrono::seconds(60));
        std::lock_guard lock(mutex);
        return result;
    }
};

inline RecorderConfig configFor(const std::string& path, PixelFormat format, int w, int h, Codec codec)
{
    RecorderConfig config;
    config.path = path;
    config.input = VideoFormat{format, w, h, kPeriod};
    config.microSecPerFrame = kPeriod;
    config.compression.codec = codec;
    config.compression.quality = 90;
    config.queueFrames = 8;
    config.diskReserveBytes = 0;
    return config;
}

// Packed BGR rows compressed with TurboJPEG as a camera would: an MJPEG frame, or null.
inline MutableFramePtr cameraJpegFrame(const std::uint8_t* bgr, int w, int h, int subsampling, int quality)
{
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool ok = tjCompress2(tj, bgr, w, w * 3, h, TJPF_BGR, &jpeg, &size, subsampling, quality, 0) == 0;
    tjDestroy(tj);
    if (!ok)
        return nullptr;
    auto frame = std::make_shared<Frame>();
    frame->format = PixelFormat::MJPEG;
    frame->width = w;
    frame->height = h;
    frame->data.assign(jpeg, jpeg + size);
    frame->size = size;
    tjFree(jpeg);
    return frame;
}

// A frame of the test picture; JPEG frames are compressed here with TurboJPEG, as a camera would.
inline MutableFramePtr makeTestFrame(PixelFormat format, int w, int h, std::uint32_t number, std::int64_t ts)
{
    if (format != PixelFormat::MJPEG)
        return mediaprobe::makePatternFrame(format, w, h, number, ts);
    const auto bgr = mediaprobe::makePatternFrame(PixelFormat::BGR24, w, h, number, ts);
    auto frame = cameraJpegFrame(bgr->bytes(), w, h, TJSAMP_422, 92);
    frame->timestampUs = bgr->timestampUs;
    frame->sequence = bgr->sequence;
    return frame;
}

// Feeds the recorder as a recording does: the feed places each frame on the recording's
// clock and ends a timed recording at its boundary frame.
inline void attachFeed(RecordingFeed& feed, Recorder& recorder, const RecorderConfig& config)
{
    feed.attach(recorder, feedPlanFor(config), {});
}

// Pushes a frame once the queue has room, so none is lost unless a test means it to be.
inline void pushPaced(RecordingFeed& feed, Recorder& recorder, const FramePtr& frame, std::uint32_t alreadyPushed,
                      std::uint32_t queueFrames)
{
    waitFor([&] {
        const auto s = recorder.stats();
        return alreadyPushed < s.framesWritten + queueFrames - 1 || !s.running;
    });
    feed.push(frame);
}

inline std::vector<std::uint32_t> range(std::uint32_t n)
{
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

// Records the given frame numbers (timestamp = number x period) and stops; with
// `untilItEnds`, no frame is pushed once the recorder has ended by itself.
inline RecorderResult record(const RecorderConfig& config, const std::vector<std::uint32_t>& numbers,
                             bool untilItEnds = false)
{
    Finished finished;
    Error error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    EXPECT_TRUE(recorder) << error.text;
    if (!recorder)
        return {};
    RecordingFeed feed;
    attachFeed(feed, *recorder, config);
    for (std::uint32_t n : numbers) {
        if (untilItEnds && finished.isDone())
            break;
        // Paced by the frame's slot (its number from the first one's): the slots of frames left
        // out count as written without taking a place in the queue.
        pushPaced(feed, *recorder, makeTestFrame(config.input.format, config.input.width, config.input.height, n,
                                              1000000 + static_cast<std::int64_t>(n) * config.microSecPerFrame),
                  n - numbers.front(), config.queueFrames);
    }
    feed.detach();
    recorder->stop(StopReason::Requested);
    recorder->wait();
    recorder.reset();
    EXPECT_EQ(finished.calls, 1);
    return finished.get();
}

// Pushes frames 0, 1, 2, ... until the recorder ends by itself (at most `maxFrames`).
inline RecorderResult recordUntilItEnds(const RecorderConfig& config, std::uint32_t maxFrames)
{
    return record(config, range(maxFrames), true);
}

} // namespace recordertest
