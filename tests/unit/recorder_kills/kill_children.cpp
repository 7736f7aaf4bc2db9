// The recording programs that the kill tests start and kill. Each runs only as such a child
// (RECORDER_KILL_CHILD names it) and reports its progress on its standard output.
#include "support/capture_window_fixture.h"
#include "support/recorder_test_support.h"

#include "capwindow/recording/avi_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using namespace capwindow;

// One line, written at once: a kill must not lose what is already said.
void say(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n <= 0)
        return;
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 2);
    line[size++] = '\n';
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(1, line + done, size - done);
        if (w <= 0)
            return;
        done += static_cast<std::size_t>(w);
    }
}

bool isChild(const char* kind)
{
    const char* child = std::getenv("RECORDER_KILL_CHILD");
    return child && std::strcmp(child, kind) == 0;
}

std::string env(const char* name, const char* fallback = "")
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// RECORDER_KILL_AT_CHECKPOINT: "<n> <step>" kills the process at that step of a recording's
// n-th checkpoint; "closing <n> <step>" at that step of the n-th checkpoint in this process
// that closes a RIFF part (a large file's part switch, or the end of a recording).
struct CheckpointTarget {
    bool closing = false;
    std::uint32_t number = 0, step = 0;
};
CheckpointTarget checkpointTarget;
std::atomic<std::uint32_t> closingSeen{0};

void killAtCheckpointStep(const CheckpointStep& at)
{
    if (checkpointTarget.closing) {
        if (!at.closesPart)
            return;
        if (at.step == 0)
            closingSeen.fetch_add(1);
        if (closingSeen.load() != checkpointTarget.number)
            return;
    } else if (at.checkpoint != checkpointTarget.number) {
        return;
    }
    if (at.step != checkpointTarget.step)
        return;
    say("hook %u %u %d", at.checkpoint, at.step, at.closesPart ? 1 : 0);
    std::raise(SIGKILL);
}

void armCheckpointKill()
{
    const std::string spec = env("RECORDER_KILL_AT_CHECKPOINT");
    if (spec.empty())
        return;
    unsigned number = 0, step = 0;
    if (std::sscanf(spec.c_str(), "closing %u %u", &number, &step) == 2)
        checkpointTarget = {true, number, step};
    else if (std::sscanf(spec.c_str(), "%u %u", &number, &step) == 2)
        checkpointTarget = {false, number, step};
    else
        return;
    setCheckpointStepHook(&killAtCheckpointStep);
}

} // namespace

// One recording. RECORDER_KILL_FILE: the file. RECORDER_KILL_PICTURE: "small" (320 x 240 camera
// frames, Motion JPEG) or "hd" (1080p, uncompressed: past 1 GB in seconds). RECORDER_KILL_PACE:
// "realtime" (a frame every 40 ms, as a camera) or "fast" (the next frame once the queue has
// room). RECORDER_KILL_FRAMES: stop after that many frames and finish the file.
TEST(KillChild, Records)
{
    if (!isChild("record"))
        GTEST_SKIP() << "runs only as the child of the RecorderKills tests";
    armCheckpointKill();
    using recordertest::kPeriod;
    const bool hd = env("RECORDER_KILL_PICTURE") == "hd";
    const bool realtime = env("RECORDER_KILL_PACE") == "realtime";
    const auto frames = static_cast<std::uint32_t>(std::stoul(env("RECORDER_KILL_FRAMES", "100000")));
    const int width = hd ? 1920 : 320, height = hd ? 1080 : 240;
    auto config = recordertest::configFor(env("RECORDER_KILL_FILE"), hd ? PixelFormat::BGR24 : PixelFormat::YUYV, width,
                                          height, hd ? Codec::Uncompressed : Codec::Mjpeg);
    config.queueFrames = 6;
    Error error;
    auto recorder = Recorder::start(config, nullptr, &error);
    ASSERT_TRUE(recorder) << error.text;
    RecordingFeed feed;
    recordertest::attachFeed(feed, *recorder, config);

    // Large pictures come from a few buffers, each reused once the recorder has let go of it.
    std::vector<MutableFramePtr> pool;
    if (hd)
        for (int i = 0; i < 8; ++i)
            pool.push_back(mediaprobe::makePatternFrame(PixelFormat::BGR24, width, height, 0, 0));
    const std::int64_t start = realtime ? steadyNowUs() : 1000000;
    for (std::uint32_t n = 0; n < frames; ++n) {
        const std::int64_t ts = start + static_cast<std::int64_t>(n) * kPeriod;
        MutableFramePtr frame;
        if (hd) {
            frame = pool[n % pool.size()];
            ASSERT_TRUE(recordertest::waitFor([&] { return frame.use_count() == 2; }));
            frame->timestampUs = ts;
            frame->sequence = n;
        } else {
            frame = recordertest::makeTestFrame(PixelFormat::YUYV, width, height, n, ts);
        }
        if (realtime) {
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(ts)));
            feed.push(frame);
        } else {
            recordertest::pushPaced(feed, *recorder, frame, n, config.queueFrames);
        }
        frame.reset();
        say("frames %u %u", n + 1, recorder->stats().framesWritten);
    }
    recorder->stop(StopReason::Requested);
    recorder->wait();
    say("finished %u", recorder->stats().framesWritten);
}

namespace {

using ChainChild = teststub::CaptureWindowFixture;

// Timed recordings of one second each, back to back as monitoring makes them, through the
// capture window with the test pattern and the real recorder. RECORDER_KILL_DIR: their folder.
TEST_F(ChainChild, RecordsTimedRecordingsBackToBack)
{
    if (!isChild("chain"))
        GTEST_SKIP() << "runs only as the child of the RecorderKills tests";
    armCheckpointKill();
    useRealRecorder = true;
    const teststub::HWND window = openDevice(1);
    changeSetup(window, [](capture::CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 50000;
        p.fLimitEnabled = 1;
        p.wTimeLimit = 1;
    });
    const std::string dir = env("RECORDER_KILL_DIR");
    for (int segment = 0; segment < 100; ++segment) {
        const std::string file = dir + "/segment" + std::to_string(segment) + ".avi";
        ASSERT_EQ(capture::capFileSetCaptureFile(window, file.c_str()), 1);
        ASSERT_EQ(capture::capCaptureSequence(window), 1);
        say("segment %d %s", segment, file.c_str());
        std::uint32_t reported = 0;
        ASSERT_TRUE(teststub::waitFor(
            [&] {
                const capture::CAPSTATUS s = status(window);
                if (s.dwCurrentVideoFrame != reported) {
                    reported = s.dwCurrentVideoFrame;
                    say("recorded %d %u", segment, reported);
                }
                return s.fCapturingNow == 0;
            },
            30000));
        say("ended %d %u", segment, status(window).dwCurrentVideoFrame);
    }
}

} // namespace
