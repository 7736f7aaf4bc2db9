// Streaming from a V4L2 device: frames, damaged frames, a device that goes away and
// comes back, and stopping.
#include "capwindow/drivers/v4l2_driver.h"
#include "capwindow/media/frame_convert.h"
#include "v4l2_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <memory>
#include <thread>

using capwindow::PixelFormat;
using capwindow::VideoFormat;
using fakev4l2::FakeFrame;
using fakev4l2::FakeNode;
using fakev4l2::FakeV4l2Device;
using fakev4l2::solidImage;
using namespace std::chrono_literals;

namespace {

using v4l2test::kDevicePath;

// Threads of this process. One thread is started and joined before the first count, because a
// runtime may add a helper thread of its own when the first thread starts (ThreadSanitizer does).
int threadCount()
{
    static const bool helpersStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)helpersStarted;
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

FakeFrame yuyvFrame(std::uint8_t shade = 100)
{
    return {solidImage(V4L2_PIX_FMT_YUYV, 640, 480, shade, shade, shade), 0};
}

struct Camera {
    std::shared_ptr<FakeV4l2Device> fake = std::make_shared<FakeV4l2Device>();
    std::unique_ptr<capwindow::Driver> driver;
    v4l2test::Sink sink;

    explicit Camera(const FakeNode& node = v4l2test::usbCamera())
    {
        fake->addNode(kDevicePath, node);
        driver = capwindow::makeV4l2Driver(fake, kDevicePath);
    }
    // The device is released (descriptor closed, buffers unmapped and freed).
    bool released() const
    {
        return fake->openDescriptors(kDevicePath) == 0 && fake->mappedBuffers() == 0 && !fake->streaming(kDevicePath) &&
               fake->grantedBuffers(kDevicePath) == 0;
    }
};

// Raw formats arrive complete and tightly packed even when the device pads its rows.
TEST(V4l2Stream, RawFramesArriveWithTheirSizeSequenceAndBytes)
{
    struct Case {
        std::uint32_t fourcc;
        PixelFormat format;
        std::uint32_t padding;
        int stride; // of the delivered frame
    };
    const Case cases[] = {
        {V4L2_PIX_FMT_YUYV, PixelFormat::YUYV, 0, 640},   {V4L2_PIX_FMT_YUYV, PixelFormat::YUYV, 64, 640},
        {V4L2_PIX_FMT_NV12, PixelFormat::NV12, 32, 320},  {V4L2_PIX_FMT_YUV420, PixelFormat::YU12, 32, 320},
        {V4L2_PIX_FMT_RGB24, PixelFormat::RGB24, 8, 960}, {V4L2_PIX_FMT_BGR24, PixelFormat::BGR24, 0, 960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(capwindow::pixelFormatName(c.format)) + " padding " + std::to_string(c.padding));
        FakeNode node;
        node.formats = {{c.fourcc, {{320, 240}}, std::nullopt, {{1, 30}}, std::nullopt}};
        node.rowPadding = c.padding;
        Camera camera(node);
        ASSERT_TRUE(camera.driver->open());
        ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 3));

        const std::uint8_t colours[][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {90, 90, 90}, {1, 2, 3}};
        std::vector<std::vector<std::uint8_t>> images;
        for (const auto& rgb : colours) {
            images.push_back(solidImage(c.fourcc, 320, 240, rgb[0], rgb[1], rgb[2]));
            camera.fake->pushFrame(kDevicePath, {images.back(), 0});
        }
        ASSERT_TRUE(camera.sink.waitFrames(5));
        camera.driver->stop();

        const auto frames = camera.sink.frames();
        ASSERT_EQ(frames.size(), 5u);
        std::int64_t previous = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& f = *frames[i];
            EXPECT_EQ(f.format, c.format);
            EXPECT_EQ(f.width, 320);
            EXPECT_EQ(f.height, 240);
            EXPECT_EQ(f.stride, c.stride);
            ASSERT_EQ(f.size, images[i].size());
            EXPECT_TRUE(std::equal(images[i].begin(), images[i].end(), f.bytes())) << "frame " << i;
            EXPECT_EQ(f.sequence, i);
            EXPECT_GE(f.timestampUs, previous);
            previous = f.timestampUs;
        }
        EXPECT_EQ(camera.driver->corruptFrames(), 0u);
    }
}

TEST(V4l2Stream, BuffersRequestedAreAtLeastTwo)
{
    const std::pair<int, std::uint32_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {6, 6}};
    for (const auto& [asked, requested] : cases) {
        Camera camera;
        ASSERT_TRUE(camera.driver->open());
        ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), asked));
        EXPECT_EQ(camera.fake->requestedBuffers(kDevicePath), requested) << asked;
        EXPECT_EQ(camera.fake->mappedBuffers(), requested) << asked;
        camera.driver->stop();
    }
}

// A device may grant fewer buffers than asked for; streaming works with those.
TEST(V4l2Stream, StreamsWithTheBuffersTheDeviceGrants)
{
    FakeNode node = v4l2test::usbCamera();
    node.maxBuffers = 2;
    Camera camera(node);
    ASSERT_TRUE(camera.driver->open());
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 8));
    EXPECT_EQ(camera.fake->grantedBuffers(kDevicePath), 2u);
    camera.fake->pushFrames(kDevicePath, 6, yuyvFrame());
    EXPECT_TRUE(camera.sink.waitFrames(6));
    camera.driver->stop();
}

TEST(V4l2Stream, DamagedRawFramesAreCountedAndSkipped)
{
    Camera camera;
    ASSERT_TRUE(camera.driver->open());
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
    const FakeFrame good = yuyvFrame();
    FakeFrame flagged = yuyvFrame();
    flagged.flags = V4L2_BUF_FLAG_ERROR;
    FakeFrame shortFrame = yuyvFrame();
    shortFrame.bytes.resize(shortFrame.bytes.size() - 1);
    const FakeFrame empty{};
    for (const FakeFrame& frame : {good, flagged, good, shortFrame, empty, good})
        camera.fake->pushFrame(kDevicePath, frame);
    ASSERT_TRUE(camera.sink.waitFrames(3));
    camera.fake->pushFrame(kDevicePath, good); // the stream goes on after them
    ASSERT_TRUE(camera.sink.waitFrames(4));
    camera.driver->stop();

    EXPECT_EQ(camera.driver->corruptFrames(), 3u);
    const auto frames = camera.sink.frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i]->sequence, i); // the counter counts delivered frames only
    EXPECT_TRUE(camera.sink.lost().empty());
}

TEST(V4l2Stream, DamagedJpegFramesAreCountedAndGoodOnesKeptAsSent)
{
    Camera camera;
    ASSERT_TRUE(camera.driver->open());
    ASSERT_TRUE(camera.driver->setFormat({PixelFormat::MJPEG, 640, 480, 33333}));
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 4));

    const std::vector<std::uint8_t> jpeg = solidImage(V4L2_PIX_FMT_MJPEG, 640, 480, 20, 200, 20);
    std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    std::vector<std::uint8_t> garbage(jpeg.size(), 0x5A);
    const std::vector<std::uint8_t> otherSize = solidImage(V4L2_PIX_FMT_MJPEG, 320, 240, 20, 200, 20);
    std::vector<std::uint8_t> padded = jpeg;
    padded.resize(jpeg.size() + 3000, 0); // cameras may pad after the end marker

    for (const std::vector<std::uint8_t>& bytes : {jpeg, truncated, garbage, otherSize, padded})
        camera.fake->pushFrame(kDevicePath, FakeFrame{bytes, 0});
    ASSERT_TRUE(camera.sink.waitFrames(2));
    camera.driver->stop();

    EXPECT_EQ(camera.driver->corruptFrames(), 3u);
    const auto frames = camera.sink.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->format, PixelFormat::MJPEG);
    ASSERT_EQ(frames[0]->size, jpeg.size());
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), frames[0]->bytes()));
    EXPECT_EQ(frames[1]->size, padded.size());
}

// Timestamps come from the device when they are on the monotonic clock, else from the
// time the frame was taken.
TEST(V4l2Stream, TimestampsAreOnTheSteadyClock)
{
    for (bool monotonic : {true, false}) {
        FakeNode node = v4l2test::usbCamera();
        node.monotonicTimestamps = monotonic;
        Camera camera(node);
        ASSERT_TRUE(camera.driver->open());
        ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
        const std::int64_t before = capwindow::steadyNowUs();
        camera.fake->pushFrame(kDevicePath, yuyvFrame());
        ASSERT_TRUE(camera.sink.waitFrames(1));
        const std::int64_t after = capwindow::steadyNowUs();
        camera.driver->stop();
        const std::int64_t stamp = camera.sink.frames()[0]->timestampUs;
        EXPECT_GE(stamp, before) << monotonic;
        EXPECT_LE(stamp, after) << monotonic;
    }
}

TEST(V4l2Stream, UnpluggedDeviceIsReleasedAndReportedOnce)
{
    struct Case {
        const char* what;
        bool scripted; // queued right behind the frames, striking as the last buffer goes back
        std::function<void(FakeV4l2Device&)> fault;
    };
    const Case cases[] = {
        {"unplugged after the frames", true, [](FakeV4l2Device& f) { f.pushUnplug(kDevicePath); }},
        {"I/O error after the frames", true, [](FakeV4l2Device& f) { f.pushError(kDevicePath, EIO); }},
        {"unplugged while waiting", false, [](FakeV4l2Device& f) { f.unplug(kDevicePath); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera camera;
        ASSERT_TRUE(camera.driver->open());
        ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 3));
        camera.fake->pushFrames(kDevicePath, 3, yuyvFrame());
        if (c.scripted)
            c.fault(*camera.fake);
        ASSERT_TRUE(camera.sink.waitFrames(3));
        const std::int64_t faultAt = capwindow::steadyNowUs();
        if (!c.scripted)
            c.fault(*camera.fake);
        ASSERT_TRUE(camera.sink.waitLost());
        std::printf("[ figure   ] %s: reported lost after %lld ms\n", c.what,
                    static_cast<long long>((capwindow::steadyNowUs() - faultAt) / 1000));

        EXPECT_TRUE(camera.released());
        EXPECT_FALSE(camera.driver->isStreaming());
        EXPECT_TRUE(camera.driver->isOpen());
        // Every frame taken before the fault is delivered, the last one included.
        EXPECT_EQ(camera.sink.framesAtLoss(), 3u);
        camera.driver->stop();
        EXPECT_EQ(camera.sink.lost().size(), 1u);
    }
}

TEST(V4l2Stream, SilentDeviceIsLostAfterFiveFramePeriodsButNotBeforeASecond)
{
    // {frame interval, the least silence before the device counts as lost}
    const std::pair<std::uint32_t, std::int64_t> cases[] = {{33333, 1000000}, {500000, 2500000}};
    for (const auto& [interval, silenceUs] : cases) {
        FakeNode node = v4l2test::usbCamera();
        node.formats[0].intervals = {{1, 30}, {1, 2}};
        Camera camera(node);
        ASSERT_TRUE(camera.driver->open());
        ASSERT_TRUE(camera.driver->setFormat({PixelFormat::YUYV, 640, 480, interval}));
        ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
        camera.fake->pushFrame(kDevicePath, yuyvFrame());
        ASSERT_TRUE(camera.sink.waitFrames(1));
        const std::int64_t lastFrame = capwindow::steadyNowUs();
        ASSERT_TRUE(camera.sink.waitLost(20s));
        EXPECT_GE(capwindow::steadyNowUs() - lastFrame, silenceUs - 20000) << interval; // clock granularity
        EXPECT_TRUE(camera.released());
        camera.driver->stop();
    }
}

TEST(V4l2Stream, ReturningDeviceIsRestartedAsItWas)
{
    FakeNode node = v4l2test::usbCamera();
    Camera camera(node);
    camera.fake->setGenerator(kDevicePath, 5000, [](std::uint64_t) {
        return FakeFrame{solidImage(V4L2_PIX_FMT_YUYV, 320, 240, 50, 60, 70), 0};
    });
    ASSERT_TRUE(camera.driver->open());
    ASSERT_TRUE(camera.driver->setFormat({PixelFormat::YUYV, 320, 240, 66666}));
    ASSERT_TRUE(camera.driver->setInput(1));
    ASSERT_TRUE(camera.driver->setControl(V4L2_CID_BRIGHTNESS, 200));
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 4));
    ASSERT_TRUE(camera.sink.waitFrames(3));

    camera.fake->unplug(kDevicePath);
    ASSERT_TRUE(camera.sink.waitLost());
    EXPECT_TRUE(camera.released());
    const std::size_t beforeReturn = camera.sink.frames().size();

    camera.fake->replug(kDevicePath); // back with its defaults: 640x480, input 0, brightness 128
    ASSERT_TRUE(camera.sink.waitRestored());
    ASSERT_TRUE(camera.sink.waitFrames(beforeReturn + 3));
    EXPECT_TRUE(camera.driver->isStreaming());
    EXPECT_EQ(camera.fake->pixFormat(kDevicePath).width, 320u);
    EXPECT_EQ(camera.fake->input(kDevicePath), 1);
    EXPECT_EQ(camera.fake->controlValue(kDevicePath, V4L2_CID_BRIGHTNESS), 200);
    EXPECT_EQ(camera.fake->requestedBuffers(kDevicePath), 4u);

    const auto frames = camera.sink.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]->width, 320);
        EXPECT_EQ(frames[i]->sequence, i); // one stream for the consumers, without a gap
    }
    camera.driver->stop();
    EXPECT_EQ(camera.sink.lost().size(), 1u);
    EXPECT_EQ(camera.sink.restored(), 1);
}

TEST(V4l2Stream, AnotherDeviceAtTheSamePathIsNotTakenForTheLostOne)
{
    Camera camera;
    ASSERT_TRUE(camera.driver->open());
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
    camera.fake->unplug(kDevicePath);
    ASSERT_TRUE(camera.sink.waitLost());

    FakeNode other = v4l2test::usbCamera();
    other.busInfo = "usb-0000:00:14.0-2";
    camera.fake->addNode(kDevicePath, other); // a different camera now has the path
    // The driver keeps looking, twice a second: it has looked at it once this many
    // ioctls have reached the node, and it must not have started it.
    const auto looked = [&] { return camera.fake->ioctlLog(kDevicePath).size() >= 2; };
    for (int i = 0; i < 100 && !looked(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(looked());
    EXPECT_FALSE(camera.sink.waitRestored(700ms));
    EXPECT_FALSE(camera.fake->streaming(kDevicePath));
    camera.driver->stop();
}

// Where udev runs, a camera whose node went away is looked for again when udev announces a
// video device, not at a poll: the fallback look is half a minute away, far beyond the wait.
// While it streams, no watch is held.
TEST(V4l2Stream, AGoneDeviceIsTakenUpAgainWhenUdevAnnouncesIt)
{
    Camera camera;
    auto events = std::make_shared<fakev4l2::FakeDeviceEvents>();
    camera.fake->announceDevicesThrough(events);
    ASSERT_TRUE(camera.driver->open());
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
    camera.fake->pushFrame(kDevicePath, yuyvFrame());
    ASSERT_TRUE(camera.sink.waitFrames(1));
    EXPECT_EQ(events->watching(), 0);

    const int opensBefore = camera.fake->openAttempts(kDevicePath);
    camera.fake->unplug(kDevicePath);
    ASSERT_TRUE(camera.sink.waitLost());
    EXPECT_EQ(events->watching(), 1);
    // The first look, half a second after the loss, finds the node gone: from then on only an
    // announcement (or the fallback) brings the next one.
    ASSERT_TRUE(camera.fake->waitOpenAttempts(kDevicePath, opensBefore + 1, 10s));

    camera.fake->replug(kDevicePath);
    events->announce(capwindow::DeviceEvent::Kind::Added, kDevicePath);
    ASSERT_TRUE(camera.sink.waitRestored(10s));
    camera.fake->pushFrame(kDevicePath, yuyvFrame());
    EXPECT_TRUE(camera.sink.waitFrames(2));
    EXPECT_EQ(events->watching(), 0);
    camera.driver->stop();
}

TEST(V4l2Stream, DeviceLostWhileIdleIsReopenedByTheNextStart)
{
    Camera camera;
    ASSERT_TRUE(camera.driver->open());
    camera.fake->unplug(kDevicePath);
    EXPECT_FALSE(camera.driver->start(camera.sink.callbacks(), 2));
    camera.fake->replug(kDevicePath);
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
    camera.fake->pushFrame(kDevicePath, yuyvFrame());
    EXPECT_TRUE(camera.sink.waitFrames(1));
    camera.driver->stop();
}

TEST(V4l2Stream, StopIsPromptJoinsTheThreadAndKeepsTheDeviceOpen)
{
    // One frame every ten seconds: the capture thread would sleep in poll for up to fifty.
    FakeNode node = v4l2test::usbCamera();
    node.formats[0].intervals = {{10, 1}};
    Camera camera(node);
    ASSERT_TRUE(camera.driver->open());
    ASSERT_TRUE(camera.driver->setFormat({PixelFormat::YUYV, 640, 480, 10000000}));
    const int threadsBefore = threadCount();
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
    camera.fake->pushFrame(kDevicePath, yuyvFrame());
    ASSERT_TRUE(camera.sink.waitFrames(1));

    const auto stopping = std::chrono::steady_clock::now();
    camera.driver->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_FALSE(camera.driver->isStreaming());
    EXPECT_EQ(camera.fake->mappedBuffers(), 0u);
    EXPECT_EQ(camera.fake->openDescriptors(kDevicePath), 1);
    EXPECT_TRUE(camera.sink.lost().empty());

    // And it starts again, counting from zero.
    v4l2test::Sink again;
    ASSERT_TRUE(camera.driver->start(again.callbacks(), 2));
    camera.fake->pushFrame(kDevicePath, yuyvFrame());
    ASSERT_TRUE(again.waitFrames(1));
    EXPECT_EQ(again.frames()[0]->sequence, 0u);
    camera.driver->close();
    EXPECT_TRUE(camera.released());
}

TEST(V4l2Stream, StopWhileWaitingForTheDeviceToReturnEndsTheWait)
{
    Camera camera;
    ASSERT_TRUE(camera.driver->open());
    const int threadsBefore = threadCount();
    ASSERT_TRUE(camera.driver->start(camera.sink.callbacks(), 2));
    camera.fake->unplug(kDevicePath);
    ASSERT_TRUE(camera.sink.waitLost());
    camera.driver->stop();
    EXPECT_EQ(threadCount(), threadsBefore);
    camera.fake->replug(kDevicePath);
    EXPECT_FALSE(camera.sink.waitRestored(1500ms));
    EXPECT_EQ(camera.fake->openDescriptors(kDevicePath), 0);
}

// Frames that are still held by a consumer stay intact after the driver is gone.
TEST(V4l2Stream, FramesOutliveTheDriver)
{
    auto camera = std::make_unique<Camera>();
    ASSERT_TRUE(camera->driver->open());
    ASSERT_TRUE(camera->driver->start(camera->sink.callbacks(), 2));
    camera->fake->pushFrame(kDevicePath, yuyvFrame(77));
    ASSERT_TRUE(camera->sink.waitFrames(1));
    const capwindow::FramePtr kept = camera->sink.frames()[0];
    camera.reset();
    const auto expected = solidImage(V4L2_PIX_FMT_YUYV, 640, 480, 77, 77, 77);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), kept->bytes()));
}

} // namespace
