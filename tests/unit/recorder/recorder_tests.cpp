// The Recorder end to end: synthetic frames in, files read back by ffprobe/ffmpeg.
#include "../avi_writer/media_probe.h"
#include "capwindow/recording/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace capwindow;
using namespace mediaprobe;

namespace {

constexpr std::uint32_t kPeriod = 40000; // 25 frames per second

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
};

RecorderConfig configFor(const std::string& path, PixelFormat format, int w, int h, Codec codec)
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

// Pushes frames without overrunning the queue, so none is lost unless the test says so.
void pushPaced(Recorder& recorder, const FramePtr& frame, std::uint32_t queued, std::uint32_t queueFrames)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queued >= recorder.stats().framesWritten + recorder.stats().framesDropped + queueFrames - 1 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    recorder.pushFrame(frame);
}

// Records the given frame numbers (timestamp = number * period) and stops.
RecorderResult record(const RecorderConfig& config, const std::vector<std::uint32_t>& numbers)
{
    Finished finished;
    std::string error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    EXPECT_TRUE(recorder) << error;
    if (!recorder)
        return {};
    std::uint32_t pushed = 0;
    for (std::uint32_t n : numbers) {
        pushPaced(*recorder, makePatternFrame(config.input.format, config.input.width, config.input.height, n,
                                              1000000 + static_cast<std::int64_t>(n) * config.microSecPerFrame),
                  pushed, config.queueFrames);
        ++pushed;
    }
    recorder->stop(StopReason::Requested);
    recorder->wait();
    recorder.reset();
    EXPECT_EQ(finished.calls, 1);
    return finished.result;
}

std::vector<std::uint32_t> range(std::uint32_t n)
{
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

} // namespace

TEST(Recorder, Smoke)
{
    TempDir dir;
    const auto path = dir.file("a.avi");
    auto result = record(configFor(path, PixelFormat::BGR24, 320, 240, Codec::Mjpeg), range(50));
    EXPECT_EQ(result.stats.framesWritten, 50u);
    auto info = probe(path);
    std::cout << run("ffprobe -hide_banner " + quote(path) + " 2>&1").out;
    std::cout << info.errors << info.codec << " " << info.frames << " " << info.duration << " " << countPackets(path) << "\n";
    std::system(("cp " + path + " /tmp/avi-smoke.avi").c_str());
}
