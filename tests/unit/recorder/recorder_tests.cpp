// The Recorder end to end: synthetic frames in, files read back by ffprobe/ffmpeg/mediainfo.
#include "support/media_probe.h"
#include "support/recorder_test_support.h"
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/media/sequence_strip.h"
#include "capwindow/recording/avi_writer.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <turbojpeg.h>

using namespace capwindow;
using namespace mediaprobe;
using namespace recordertest;

namespace {

struct CodecCase {
    PixelFormat input;
    Codec codec;
    const char* codecName; // as ffprobe names it
    int tolerance;         // per colour channel, at the middle of each quarter
    int width = 320;       // 322: DIB rows need padding to four bytes
    int height = 240;
};

std::string caseName(const ::testing::TestParamInfo<CodecCase>& param)
{
    std::string name = std::string(pixelFormatName(param.param.input)) + "_" + codecName(param.param.codec) + "_" +
                       std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace

class RecorderCodecs : public ::testing::TestWithParam<CodecCase> {};

// Frame count, size, codec, rate and duration as recorded; every frame decodes to its own
// number, with colours the right way up and not swapped.
TEST_P(RecorderCodecs, FileHoldsEveryFrameInOrderWithTrueColours)
{
    const CodecCase& c = GetParam();
    TempDir dir;
    const auto path = dir.file("rec.avi");
    const int kW = c.width, kH = c.height;
    constexpr std::uint32_t kFrames = 30;
    const auto result = record(configFor(path, c.input, kW, kH, c.codec), range(kFrames));
    EXPECT_EQ(result.reason, StopReason::Requested);
    EXPECT_EQ(result.error.text, "");
    EXPECT_EQ(result.stats.framesWritten, kFrames);
    EXPECT_EQ(result.stats.framesDropped, 0u);
    EXPECT_EQ(result.stats.elapsedMs, kFrames * kPeriod / 1000);
    EXPECT_EQ(result.lastSequence, kFrames - 1);

    const auto info = probe(path);
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_EQ(info.codec, c.codecName);
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(info.height, kH);
    EXPECT_EQ(info.frameRate, "25/1");
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_NEAR(info.duration, kFrames * kPeriod / 1e6, 0.001);

    // ffmpeg, and GStreamer for the codecs it decodes out of the box.
    std::vector<std::pair<std::string, std::vector<std::vector<std::uint8_t>>>> readers{{"ffmpeg", decodeRgb(path, kW, kH)}};
    if (c.codec == Codec::Uncompressed || c.codec == Codec::Mjpeg || c.codec == Codec::MjpegCopy)
        readers.emplace_back("GStreamer", decodeRgbGstreamer(path, kW, kH));
    for (const auto& [reader, frames] : readers) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(frames.size(), kFrames);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            ASSERT_EQ(readNumber(frames[i], kW), i);
            for (const auto& [x, y] : {std::pair{kW / 4, kH * 3 / 8}, {kW * 3 / 4, kH * 3 / 8}, {kW / 4, kH * 3 / 4},
                                       {kW * 3 / 4, kH * 3 / 4}}) {
                const Rgb want = quarterColour(x, y, kW, kH);
                const std::uint8_t* got = frames[i].data() + (static_cast<std::size_t>(y) * kW + x) * 3;
                ASSERT_NEAR(got[0], want.r, c.tolerance) << "red at " << x << "," << y << " of frame " << i;
                ASSERT_NEAR(got[1], want.g, c.tolerance) << "green at " << x << "," << y;
                ASSERT_NEAR(got[2], want.b, c.tolerance) << "blue at " << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RecorderCodecs,
    ::testing::Values(CodecCase{PixelFormat::BGR24, Codec::Uncompressed, "rawvideo", 0},
                      CodecCase{PixelFormat::BGR24, Codec::Uncompressed, "rawvideo", 0, 322, 242},
                      CodecCase{PixelFormat::YU12, Codec::Uncompressed, "rawvideo", 6, 322, 242},
                      CodecCase{PixelFormat::RGB24, Codec::Uncompressed, "rawvideo", 0},
                      CodecCase{PixelFormat::YUYV, Codec::Uncompressed, "rawvideo", 6},
                      CodecCase{PixelFormat::NV12, Codec::Uncompressed, "rawvideo", 6},
                      CodecCase{PixelFormat::YU12, Codec::Uncompressed, "rawvideo", 6},
                      CodecCase{PixelFormat::MJPEG, Codec::Uncompressed, "rawvideo", 12},
                      CodecCase{PixelFormat::BGR24, Codec::Mjpeg, "mjpeg", 12},
                      CodecCase{PixelFormat::RGB24, Codec::Mjpeg, "mjpeg", 12},
                      CodecCase{PixelFormat::YUYV, Codec::Mjpeg, "mjpeg", 12},
                      CodecCase{PixelFormat::NV12, Codec::Mjpeg, "mjpeg", 12},
                      CodecCase{PixelFormat::YU12, Codec::Mjpeg, "mjpeg", 12},
                      CodecCase{PixelFormat::NV12, Codec::Mjpeg, "mjpeg", 12, 322, 242},
                      CodecCase{PixelFormat::MJPEG, Codec::Mjpeg, "mjpeg", 16},
                      CodecCase{PixelFormat::MJPEG, Codec::MjpegCopy, "mjpeg", 12},
                      CodecCase{PixelFormat::BGR24, Codec::Ffv1, "ffv1", 6},
                      CodecCase{PixelFormat::YUYV, Codec::Ffv1, "ffv1", 6},
                      CodecCase{PixelFormat::BGR24, Codec::Mpeg4, "mpeg4", 20},
                      CodecCase{PixelFormat::NV12, Codec::Mpeg4, "mpeg4", 20},
                      CodecCase{PixelFormat::BGR24, Codec::H264, "h264", 20},
                      CodecCase{PixelFormat::YUYV, Codec::H264, "h264", 20},
                      CodecCase{PixelFormat::YU12, Codec::H264, "h264", 20, 322, 242},
                      CodecCase{PixelFormat::MJPEG, Codec::H264, "h264", 20}),
    caseName);

TEST(Recorder, SecondReaderAgreesOnCodecAndTotals)
{
    TempDir dir;
    const auto path = dir.file("mi.avi");
    record(configFor(path, PixelFormat::YUYV, 320, 240, Codec::Mjpeg), range(40));
    const auto mi = run("mediainfo --Inform='Video;%Format% %FrameCount% %Width%x%Height% %FrameRate%' " + quote(path)).out;
    EXPECT_EQ(mi.substr(0, mi.find('\n')), "JPEG 40 320x240 25.000");
}

// Camera JPEG frames are stored byte for byte; a damaged one leaves an empty, counted slot.
TEST(Recorder, CopiedJpegFramesAreUnchangedAndBadOnesCounted)
{
    TempDir dir;
    const auto path = dir.file("copy.avi");
    const auto config = configFor(path, PixelFormat::MJPEG, 320, 240, Codec::MjpegCopy);
    Finished finished;
    Error error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    ASSERT_TRUE(recorder) << error.text;
    RecordingFeed feed;
    attachFeed(feed, *recorder, config);
    auto first = makeTestFrame(PixelFormat::MJPEG, 320, 240, 0, 1000000);
    feed.push(first);
    auto damaged = makeTestFrame(PixelFormat::MJPEG, 320, 240, 1, 1000000 + kPeriod);
    damaged->size /= 2; // cut short: no end marker
    feed.push(damaged);
    feed.push(makeTestFrame(PixelFormat::MJPEG, 320, 240, 2, 1000000 + 2 * kPeriod));
    recorder->stop(StopReason::Requested);
    recorder->wait();
    EXPECT_EQ(recorder->stats().framesWritten, 3u);
    EXPECT_EQ(recorder->stats().framesDropped, 1u);

    const auto stored = run("ffmpeg -v error -i " + quote(path) + " -map 0:v -c copy -frames:v 1 -f mjpeg -").out;
    EXPECT_EQ(stored, std::string(reinterpret_cast<const char*>(first->bytes()), first->size));
    EXPECT_EQ(probe(path, true).pts, (std::vector<long long>{0, 2}));
}

// Frames placed by timestamp (through the feed, as in a recording): a gap becomes empty chunks
// that keep the duration and are counted as dropped; a frame in an occupied slot is left out
// and is not a loss.
TEST(Recorder, GapsAndDoubleSlotsKeepTimeAndAreCounted)
{
    TempDir dir;
    const auto path = dir.file("gaps.avi");
    auto config = configFor(path, PixelFormat::BGR24, 320, 240, Codec::Mjpeg);
    Finished finished;
    Error error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    ASSERT_TRUE(recorder) << error.text;
    RecordingFeed feed;
    attachFeed(feed, *recorder, config);
    const std::int64_t t0 = 5000000;
    // Slots 0-9, then 20-29; frames stamped 0.4 and 0.7 periods late (a busy machine) still
    // land in their own slots, without pushing the next frame out of its; a second frame a
    // quarter period after slot 25's lands in slot 25 again and is dropped.
    for (std::uint32_t n = 0; n < 30; ++n) {
        if (n >= 10 && n < 20)
            continue;
        const std::int64_t jitter = n == 7 ? kPeriod * 4 / 10 : n == 22 ? kPeriod * 7 / 10 : 0;
        feed.push(makeTestFrame(PixelFormat::BGR24, 320, 240, n, t0 + n * kPeriod + jitter));
        if (n == 25)
            feed.push(makeTestFrame(PixelFormat::BGR24, 320, 240, 99, t0 + n * kPeriod + kPeriod / 4));
        waitFor([&] { return recorder->stats().framesWritten >= n; }); // never a full queue
    }
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const auto result = finished.get();
    EXPECT_EQ(result.stats.framesWritten, 30u);
    EXPECT_EQ(result.stats.framesDropped, 10u);
    EXPECT_EQ(result.stats.elapsedMs, 1200u);

    const auto info = probe(path, true);
    EXPECT_EQ(info.errors, "");
    EXPECT_EQ(info.pts.size() + result.stats.framesDropped, result.stats.framesWritten) << "dropped: the empty slots";
    EXPECT_NEAR(info.duration, 1.2, 0.001);
    std::vector<long long> expected;
    for (long long n = 0; n < 30; ++n)
        if (n < 10 || n >= 20)
            expected.push_back(n);
    EXPECT_EQ(info.pts, expected);
    std::vector<std::uint32_t> numbers;
    for (const auto& f : decodeRgb(path, 320, 240))
        numbers.push_back(readNumber(f, 320));
    EXPECT_EQ(numbers, std::vector<std::uint32_t>(expected.begin(), expected.end()));
}

// A camera at twice the file's rate: every other frame finds its slot taken and is left out.
// The file has no empty slot, and none is counted as dropped.
TEST(Recorder, ACameraFasterThanTheFileDropsNothing)
{
    TempDir dir;
    const auto path = dir.file("faster.avi");
    auto config = configFor(path, PixelFormat::BGR24, 320, 240, Codec::Mjpeg);
    config.input.frameIntervalUs = kPeriod / 2;
    Finished finished;
    Error error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    ASSERT_TRUE(recorder) << error.text;
    RecordingFeed feed;
    attachFeed(feed, *recorder, config);
    for (std::uint32_t n = 0; n < 40; ++n) {
        auto frame = makeTestFrame(PixelFormat::BGR24, 320, 240, n, 5000000 + n * kPeriod / 2);
        frame->deviceSequence = 700 + n; // numbered at the camera's own interval
        feed.push(frame);
        waitFor([&] { return recorder->stats().framesWritten + 2 >= n / 2; }); // never a full queue
    }
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const auto result = finished.get();
    EXPECT_GE(result.stats.framesWritten, 20u);
    EXPECT_EQ(result.stats.framesDropped, 0u);
    const auto info = probe(path, true);
    EXPECT_EQ(info.pts.size(), result.stats.framesWritten) << "no empty slot";
}

// Holds the writing thread in its first checkpoint until released, so a test can fill the
// queue however fast the encoder runs on the machine (or under a sanitizer).
class WriterHeldInFirstCheckpoint {
public:
    WriterHeldInFirstCheckpoint()
    {
        released_ = false;
        setCheckpointStepHook(&hold);
    }
    ~WriterHeldInFirstCheckpoint()
    {
        release();
        setCheckpointStepHook(nullptr);
    }
    void release() { released_ = true; }

private:
    static void hold(const CheckpointStep& step)
    {
        if (step.checkpoint != 1 || step.step != 0)
            return;
        while (!released_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static inline std::atomic<bool> released_{false};
};

// A full queue drops frames instead of blocking the driver; what is written and what is
// counted as lost always add up to the slots the file holds. Full is a number of frames, or
// of bytes (a queue of a thousand large frames would not fit in memory).
TEST(Recorder, FullQueueDropsAndCountsWithoutBlocking)
{
    constexpr std::uint64_t kFrameBytes = 320 * 240 * 3;
    struct Bound {
        std::uint32_t frames;
        std::uint64_t bytes;
    };
    for (const Bound bound : {Bound{2, RecorderConfig::kDefaultQueueBytes}, Bound{1000, 2 * kFrameBytes + kFrameBytes / 2}}) {
        SCOPED_TRACE(bound.frames);
        TempDir dir;
        const auto path = dir.file("burst.avi");
        auto config = configFor(path, PixelFormat::BGR24, 320, 240, Codec::Mjpeg);
        config.queueFrames = bound.frames;
        config.queueBytes = bound.bytes;
        WriterHeldInFirstCheckpoint writerHeld;
        Finished finished;
        Error error;
        auto recorder = Recorder::start(config, finished.callback(), &error);
        ASSERT_TRUE(recorder) << error.text;
        RecordingFeed feed;
        attachFeed(feed, *recorder, config);
        std::vector<FramePtr> frames;
        for (std::uint32_t n = 0; n < 4; ++n)
            frames.push_back(makeTestFrame(PixelFormat::BGR24, 320, 240, n, 0));
        constexpr std::uint32_t kPushed = 200;
        for (std::uint32_t n = 0; n < kPushed; ++n) {
            auto f = std::make_shared<Frame>(*frames[n % 4]);
            f->timestampUs = 1000000 + static_cast<std::int64_t>(n) * kPeriod;
            f->sequence = n;
            feed.push(f); // returns at once although nothing is being written
        }
        writerHeld.release();
        recorder->stop(StopReason::Requested);
        recorder->wait();
        const auto s = finished.get().stats;
        // The first frame, the frame being encoded and the two queued ones at most got through.
        EXPECT_GE(s.framesDropped, kPushed - 4);
        EXPECT_EQ(s.framesWritten, kPushed);
        const auto info = probe(path, true);
        EXPECT_EQ(info.errors, "");
        EXPECT_EQ(info.pts.size() + s.framesDropped, kPushed);
        EXPECT_NEAR(info.duration, kPushed * 0.04, 0.001);
    }
}

// The time limit ends the recording at exactly limit x rate frames, whether frames keep coming
// (the feed ends it at its boundary frame) or the source goes quiet (the feed gives up on it).
TEST(Recorder, TimeLimitEndsAtTheLimitWithinOneFrame)
{
    for (const bool sourceStops : {false, true}) {
        SCOPED_TRACE(sourceStops ? "source stops" : "source keeps sending");
        TempDir dir;
        const auto path = dir.file("limit.avi");
        auto config = configFor(path, PixelFormat::YUYV, 320, 240, Codec::Mjpeg);
        config.timeLimitSeconds = 2;
        Finished finished;
        Error error;
        auto recorder = Recorder::start(config, finished.callback(), &error);
        ASSERT_TRUE(recorder) << error.text;
        RecordingFeed feed;
        attachFeed(feed, *recorder, config);
        const std::uint32_t pushed = sourceStops ? 10 : 80;
        for (std::uint32_t n = 0; n < pushed; ++n)
            pushPaced(feed, *recorder, makeTestFrame(PixelFormat::YUYV, 320, 240, n, 1000000 + n * kPeriod), n,
                      config.queueFrames);
        if (sourceStops) // as the window's session asks now and then
            EXPECT_TRUE(feed.endIfQuiet(steadyNowUs() + 2'000'000 + RecordingFeed::kQuietGraceUs));
        ASSERT_TRUE(finished.waitDone(std::chrono::seconds(30)));
        const auto result = finished.get();
        EXPECT_EQ(result.reason, StopReason::TimeLimit);
        EXPECT_EQ(result.stats.framesWritten, 50u);
        EXPECT_EQ(result.stats.elapsedMs, 2000u);
        EXPECT_EQ(result.lastSequence, sourceStops ? 9u : 49u);
        EXPECT_FALSE(recorder->stats().running);
        const auto info = probe(path);
        EXPECT_EQ(info.errors, "");
        EXPECT_EQ(info.frames, 50);
        EXPECT_NEAR(info.duration, 2.0, 0.001);
    }
}

// A chain of timed recordings as monitoring makes it: one feed, one stream of frames pushed once
// and in order, the next recorder attached to the same feed once the last one has been
// reported finished. The frames from the boundary on reach the next file only through the
// feed's hand-over, so the two files hold every number once only if it carries them all.
TEST(Recorder, BackToBackRecordingsHoldEveryFrameOnce)
{
    TempDir dir;
    RecordingFeed feed;
    std::vector<std::string> paths;
    std::unique_ptr<Recorder> recorders[2];
    Finished finished[2];
    std::atomic<bool> limitReached{false};
    std::uint32_t pushedToCurrent = 0;
    const auto startPart = [&](int part) {
        paths.push_back(dir.file("seg" + std::to_string(part) + ".avi"));
        auto config = configFor(paths.back(), PixelFormat::YU12, 320, 240, Codec::Mjpeg);
        config.timeLimitSeconds = 1;
        Error error;
        recorders[part] = Recorder::start(config, finished[part].callback(), &error);
        ASSERT_TRUE(recorders[part]) << error.text;
        limitReached = false;
        pushedToCurrent = static_cast<std::uint32_t>(
            feed.attach(*recorders[part], feedPlanFor(config), [&] { limitReached = true; }));
    };
    const std::uint32_t queueFrames = configFor(dir.file("x.avi"), PixelFormat::YU12, 320, 240, Codec::Mjpeg).queueFrames;

    int part = 0;
    startPart(part);
    for (std::uint32_t n = 0; n < 120 && !(part == 1 && limitReached); ++n) {
        if (part == 0 && limitReached) {
            ASSERT_TRUE(finished[0].waitDone(std::chrono::seconds(30)));
            feed.startHandOverClock(steadyNowUs());
            startPart(++part);
            EXPECT_GE(pushedToCurrent, 1u) << "the boundary frame and those after it are carried";
        }
        pushPaced(feed, *recorders[part], makeTestFrame(PixelFormat::YU12, 320, 240, n, 1000000 + n * kPeriod),
                  pushedToCurrent++, queueFrames);
    }
    ASSERT_EQ(part, 1);
    ASSERT_TRUE(finished[1].waitDone(std::chrono::seconds(30)));
    feed.detach();
    std::vector<std::uint32_t> numbers;
    for (const auto& path : paths) {
        for (const auto& f : decodeRgb(path, 320, 240))
            numbers.push_back(readNumber(f, 320));
    }
    EXPECT_EQ(numbers, range(50)); // 25 frames a second, one second each
}

// The file is made on the recorder's thread: a folder that is not there ends the recording
// at once, as not made, with the errno the window words for the user.
TEST(Recorder, AFileThatCannotBeMadeEndsTheRecordingAsNotMade)
{
    const struct {
        const char* path;
        int errorNumber;
    } cases[] = {
        {"/nonexistent-folder/a.avi", ENOENT},
        {"/etc/passwd/a.avi", ENOTDIR},
        {"/proc/a.avi", EACCES}, // no files of ours under /proc (as root: EACCES or ENOENT)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Finished finished;
        Error error;
        auto recorder = Recorder::start(configFor(c.path, PixelFormat::BGR24, 320, 240, Codec::Mjpeg),
                                        finished.callback(), &error);
        ASSERT_TRUE(recorder) << error.text;
        ASSERT_TRUE(finished.waitDone(std::chrono::seconds(10)));
        const RecorderResult result = finished.get();
        EXPECT_FALSE(result.created);
        if (c.errorNumber == EACCES)
            EXPECT_TRUE(result.error.code == EACCES || result.error.code == ENOENT) << result.error.code;
        else
            EXPECT_EQ(result.error.code, c.errorNumber);
        EXPECT_FALSE(result.error.text.empty());
        EXPECT_EQ(result.file, "");
        EXPECT_EQ(result.stats.framesWritten, 0u);
    }
}

TEST(Recorder, StartFailsWhenTheCodecCannotTakeTheInput)
{
    TempDir dir;
    Error error;
    Finished finished;
    EXPECT_FALSE(Recorder::start(configFor(dir.file("b.avi"), PixelFormat::YUYV, 320, 240, Codec::MjpegCopy),
                                 finished.callback(), &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.avi")));
    EXPECT_EQ(finished.calls, 0);
}

// The built-in test-pattern source in real time, through the recorder: the sequence strips
// of the decoded file run in order, with numbers missing only where frames were counted lost.
TEST(Recorder, TestPatternSequenceNumbersRunInOrder)
{
    TempDir dir;
    const auto path = dir.file("pattern.avi");
    auto driver = makeTestPatternDriver();
    ASSERT_TRUE(driver->open());
    ASSERT_TRUE(driver->setFormat(VideoFormat{PixelFormat::YUYV, 640, 480, 33333}));
    const VideoFormat format = driver->format();
    auto config = configFor(path, format.format, format.width, format.height, Codec::Mjpeg);
    config.microSecPerFrame = format.frameIntervalUs;
    config.timeLimitSeconds = 2;
    Finished finished;
    Error error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    ASSERT_TRUE(recorder) << error.text;
    RecordingFeed feed;
    attachFeed(feed, *recorder, config);
    DriverCallbacks callbacks;
    callbacks.onFrame = [&](FramePtr frame) { feed.push(frame); };
    ASSERT_TRUE(driver->start(callbacks, 4));
    ASSERT_TRUE(finished.waitDone(std::chrono::seconds(60)));
    driver->stop();
    const auto result = finished.get();
    EXPECT_EQ(result.reason, StopReason::TimeLimit);
    const std::uint32_t slots = static_cast<std::uint32_t>(std::llround(2e6 / config.microSecPerFrame));
    EXPECT_EQ(result.stats.framesWritten, slots);

    const auto info = probe(path);
    EXPECT_EQ(info.errors, "");
    EXPECT_NEAR(info.duration, slots * config.microSecPerFrame / 1e6, 0.001);
    std::vector<std::uint32_t> numbers;
    for (const auto& rgb : decodeRgb(path, format.width, format.height)) {
        const auto n = decodeSequenceStrip(rgb.data(), format.width, format.height, format.width * 3);
        ASSERT_TRUE(n) << "unreadable strip in frame " << numbers.size();
        numbers.push_back(*n);
    }
    ASSERT_FALSE(numbers.empty());
    std::uint32_t missing = 0;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_GT(numbers[i], numbers[i - 1]) << "out of order at frame " << i;
        missing += numbers[i] - numbers[i - 1] - 1;
    }
    EXPECT_LE(missing, result.stats.framesDropped);
    // Every slot holds a frame, or is empty and counted as dropped.
    EXPECT_EQ(numbers.size() + result.stats.framesDropped, slots);
}
