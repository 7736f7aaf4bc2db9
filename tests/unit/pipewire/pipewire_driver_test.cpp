// The PipeWire camera driver against a private PipeWire server and our own test camera node,
// whose frames carry their number in the sequence strip and in the buffer header.
#include "support/private_pipewire.h"
#include "support/recorder_test_support.h"

#include "capwindow/drivers/pipewire_driver.h"
#include "capwindow/drivers/pipewire_scan.h"
#include "capwindow/engine/system_devices.h"
#include "capwindow/media/sequence_strip.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace capwindow;
using testsupport::PrivatePipeWire;

namespace {

// What a driver delivered, gathered from its thread.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FramePtr> frames;
    int losses = 0, restores = 0;

    DriverCallbacks callbacks()
    {
        DriverCallbacks c;
        c.onFrame = [this](FramePtr frame) { note([&] { frames.push_back(std::move(frame)); }); };
        c.onLost = [this](const std::string&) { note([&] { ++losses; }); };
        c.onRestored = [this] { note([&] { ++restores; }); };
        return c;
    }
    template <typename F> void note(F f)
    {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(15))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, condition);
    }
};

std::optional<std::uint32_t> numberIn(const Frame& frame)
{
    return decodeSequenceStrip(frame.bytes(), frame.width, frame.height, frame.stride);
}

class PipeWireCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << server.problem();
        ASSERT_TRUE(server.addCamera("testcam", "Test Camera"));
    }
    PrivatePipeWire server;
};

TEST_F(PipeWireCamera, IsListedByItsDescriptionWithItsFormatsAndBeforeTheTestPattern)
{
    const PipeWireScan scan = scanPipeWire();
    EXPECT_TRUE(scan.answered);
    ASSERT_EQ(scan.cameras.size(), 1u);
    EXPECT_EQ(scan.cameras[0].description, "Test Camera");
    EXPECT_EQ(scan.cameras[0].v4l2Path, "");
    const std::vector<FormatOption>& formats = scan.cameras[0].formats;
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].format, PixelFormat::BGR24);
    EXPECT_EQ(formats[0].width, 320);
    EXPECT_EQ(formats[1].height, 480);
    EXPECT_TRUE(formats[1].frameIntervalsUs.empty()) << "a range of rates: any interval";

    std::vector<DeviceSource> sources = systemDeviceEnumerator()();
    ASSERT_GE(sources.size(), 2u);
    const DeviceSource& camera = sources[sources.size() - 2];
    EXPECT_EQ(camera.key, "pipewire:testcam");
    EXPECT_EQ(camera.name, "Test Camera (PipeWire)");
    EXPECT_EQ(sources.back().key, "test-pattern");
}

TEST_F(PipeWireCamera, StreamsEveryFrameStampedWithTheNodesNumberAndTime)
{
    DriverPtr driver = makePipeWireDriver("testcam", "Test Camera");
    ASSERT_TRUE(driver->open());
    ASSERT_TRUE(driver->setFormat({PixelFormat::BGR24, 640, 480, 40000}));
    Received got;
    ASSERT_TRUE(driver->start(got.callbacks(), 4));
    ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 75; }));
    driver->stop();

    std::lock_guard lock(got.mutex);
    const Frame& first = *got.frames.front();
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    EXPECT_EQ(driver->format().frameIntervalUs, 40000u) << "any rate offered: the asked one is kept";
    // A consumer that PipeWire finds late for a cycle (a starved machine) loses that buffer;
    // the header's number shows the gap, so the recording leaves the slot empty.
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        const Frame& frame = *got.frames[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(frame.deviceSequence);
        EXPECT_EQ(numberIn(frame), std::optional<std::uint32_t>(std::uint32_t(*frame.deviceSequence)))
            << "the header's number is the frame's own";
        if (i > 0) {
            EXPECT_GT(frame.timestampUs, got.frames[i - 1]->timestampUs);
            EXPECT_GT(*frame.deviceSequence, *got.frames[i - 1]->deviceSequence);
        }
    }
    const std::uint64_t span = *got.frames.back()->deviceSequence - *first.deviceSequence + 1;
    // Only a starved machine loses frames here (a load of 9 on 2 cores lost a third); a driver
    // that skipped every other buffer would fail.
    EXPECT_GT(double(got.frames.size()), 0.55 * double(span)) << "too many frames lost";
    EXPECT_EQ(driver->corruptFrames(), 0u);
}

TEST_F(PipeWireCamera, HeaderNumbersThatDoNotGrowAreLeftOutAndTimesPlaceTheFrames)
{
    ASSERT_TRUE(server.addCamera("flatcam", "Flat Camera", 0, /*numberInHeader=*/false));
    DriverPtr driver = makePipeWireDriver("flatcam", "Flat Camera");
    ASSERT_TRUE(driver->open());
    Received got;
    ASSERT_TRUE(driver->start(got.callbacks(), 4));
    ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 10; }));
    driver->stop();
    std::lock_guard lock(got.mutex);
    for (std::size_t i = 1; i < got.frames.size(); ++i)
        EXPECT_FALSE(got.frames[i]->deviceSequence) << i;
}

TEST_F(PipeWireCamera, ANodeThatGoesAwayIsReportedOnceAndStreamsAgainWhenItIsBack)
{
    DriverPtr driver = makePipeWireDriver("testcam", "Test Camera");
    ASSERT_TRUE(driver->open());
    Received got;
    ASSERT_TRUE(driver->start(got.callbacks(), 4));
    ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 10; }));

    server.removeCamera("testcam");
    ASSERT_TRUE(got.waitFor([&] { return got.losses == 1; }));
    ASSERT_TRUE(server.addCamera("testcam", "Test Camera", 5000));
    ASSERT_TRUE(got.waitFor([&] {
        return !got.frames.empty() && got.frames.back()->deviceSequence.value_or(0) >= 5010;
    })) << "frames flow again from the camera that came back";
    driver->stop();
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.losses, 1);
    EXPECT_EQ(got.restores, 1);
}

// The desktop's media server crashes and is started again (as a session restarts it): the
// driver connects to the new server by itself and streams from the camera when it is back.
TEST_F(PipeWireCamera, AServerThatRestartsIsReportedOnceAndTheCameraStreamsAgainThroughTheNewOne)
{
    DriverPtr driver = makePipeWireDriver("testcam", "Test Camera");
    ASSERT_TRUE(driver->open());
    Received got;
    ASSERT_TRUE(driver->start(got.callbacks(), 4));
    ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 10; }));

    ASSERT_TRUE(server.restartServer()) << server.problem();
    ASSERT_TRUE(got.waitFor([&] { return got.losses == 1; }));
    ASSERT_TRUE(server.addCamera("testcam", "Test Camera", 5000));
    ASSERT_TRUE(got.waitFor([&] {
        return !got.frames.empty() && got.frames.back()->deviceSequence.value_or(0) >= 5010;
    })) << "frames flow again through the new server";
    driver->stop();
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.losses, 1);
    EXPECT_EQ(got.restores, 1);
}

TEST_F(PipeWireCamera, ANodeThatStopsSendingIsLostAndItsNextFrameEndsTheLoss)
{
    DriverPtr driver = makePipeWireDriver("testcam", "Test Camera");
    ASSERT_TRUE(driver->open());
    Received got;
    ASSERT_TRUE(driver->start(got.callbacks(), 4));
    ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 5; }));
    server.freezeCamera("testcam", true);
    ASSERT_TRUE(got.waitFor([&] { return got.losses == 1; }));
    const std::size_t before = got.frames.size();
    server.freezeCamera("testcam", false);
    ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= before + 5; }));
    driver->stop();
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.losses, 1);
    EXPECT_EQ(got.restores, 1);
}

// A camera that sends is never reported lost as it starts, also when its stream takes more
// than the second of silence that counts as a loss to be linked (the session manager held here
// for 1.5 s, as a busy machine did). Then twenty ordinary starts.
TEST_F(PipeWireCamera, ACameraThatSendsIsNotReportedLostAsItStarts)
{
    const pid_t sessionManager = server.serverProcesses().back(); // WirePlumber
    for (int start = 0; start < 21; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        DriverPtr driver = makePipeWireDriver("testcam", "Test Camera");
        ASSERT_TRUE(driver->open());
        Received got;
        if (start == 0)
            ::kill(sessionManager, SIGSTOP);
        ASSERT_TRUE(driver->start(got.callbacks(), 4));
        if (start == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the link delayed
            ::kill(sessionManager, SIGCONT);
        }
        ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 3; }));
        driver->stop();
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.losses, 0);
    }
}

// What the test camera draws in its NV12 and I420 pictures (tests/tools/pipewire_test_camera.cpp).
constexpr std::uint8_t kBodyLuma = 100, kBodyU = 84, kBodyV = 200;

// Records frames into an MJPEG file and reads it back as RGB pictures.
std::vector<std::vector<std::uint8_t>> recordAndDecode(const std::vector<FramePtr>& frames, const std::string& path)
{
    const Frame& first = *frames.front();
    auto config = recordertest::configFor(path, first.format, first.width, first.height, Codec::Mjpeg);
    config.input.frameIntervalUs = config.microSecPerFrame = 33333;
    config.queueFrames = std::uint32_t(frames.size());
    recordertest::Finished finished;
    Error error;
    auto recorder = Recorder::start(config, finished.callback(), &error);
    if (!recorder) {
        ADD_FAILURE() << error.text;
        return {};
    }
    RecordingFeed feed;
    recordertest::attachFeed(feed, *recorder, config);
    for (const FramePtr& frame : frames)
        feed.push(frame);
    recorder->stop(StopReason::Requested);
    recorder->wait();
    EXPECT_EQ(finished.get().stats.framesDropped, 0u);
    return mediaprobe::decodeRgb(path, first.width, first.height);
}

// Cameras behind libcamera send 4:2:0 pictures with padded rows, in one data block or in one
// block per plane, each at an offset of its own: every layout comes out as a tight frame with
// its number and colours, and is recorded so.
TEST_F(PipeWireCamera, PaddedAndSplitNv12AndI420PicturesComeOutWhole)
{
    using P = PrivatePipeWire::Pictures;
    const struct {
        const char* name;
        P pictures;
        PixelFormat format;
    } layouts[] = {
        {"nv12-padded", P::Nv12Padded, PixelFormat::NV12},
        {"i420-padded", P::I420Padded, PixelFormat::YU12},
        {"nv12-planes", P::Nv12Planes, PixelFormat::NV12},
        {"i420-planes", P::I420Planes, PixelFormat::YU12},
    };
    QTemporaryDir out;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(server.addCamera(layout.name, layout.name, 0, true, layout.pictures));
        DriverPtr driver = makePipeWireDriver(layout.name, layout.name);
        ASSERT_TRUE(driver->open());
        ASSERT_TRUE(driver->setFormat({layout.format, 320, 240, 33333}));
        Received got;
        ASSERT_TRUE(driver->start(got.callbacks(), 4));
        ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 8; })) << "no picture";
        driver->stop();
        server.removeCamera(layout.name);

        std::lock_guard lock(got.mutex);
        const std::size_t lumaBytes = 320 * 240, chromaBytes = 160 * 120;
        for (const FramePtr& frame : got.frames) {
            ASSERT_EQ(frame->format, layout.format);
            ASSERT_EQ(frame->size, lumaBytes + 2 * chromaBytes);
            ASSERT_EQ(frame->stride, 320);
            EXPECT_EQ(decodeSequenceStripLuma(frame->bytes(), 320, 240, 320),
                      std::optional<std::uint32_t>(std::uint32_t(frame->deviceSequence.value_or(~0ull))));
            const std::uint8_t* luma = frame->bytes();
            EXPECT_EQ(luma[lumaBytes - 1], kBodyLuma) << "the last row's end, not its padding";
            const std::uint8_t* chroma = luma + lumaBytes;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < 2 * chromaBytes; ++i) {
                const bool u = layout.format == PixelFormat::NV12 ? i % 2 == 0 : i < chromaBytes;
                wrong += chroma[i] != (u ? kBodyU : kBodyV);
            }
            EXPECT_EQ(wrong, 0u) << "chroma samples not the camera's";
        }
        EXPECT_EQ(driver->corruptFrames(), 0u);

        const auto pictures = recordAndDecode(got.frames, (out.path() + "/" + layout.name + ".avi").toStdString());
        ASSERT_EQ(pictures.size(), got.frames.size());
        // Y 100, U 84, V 200 in limited-range BT.601.
        const int expected[3] = {213, 57, 9};
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const std::uint8_t* rgb = pictures[i].data();
            EXPECT_EQ(decodeSequenceStrip(rgb, 320, 240, 320 * 3),
                      std::optional<std::uint32_t>(std::uint32_t(*got.frames[i]->deviceSequence)));
            for (const auto& [x, y] : {std::pair{160, 120}, std::pair{319, 239}, std::pair{0, 100}}) {
                const std::uint8_t* pixel = rgb + (std::size_t(y) * 320 + std::size_t(x)) * 3;
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(pixel[c], expected[c], 12) << "picture " << i << " at " << x << "," << y;
            }
        }
    }
}

// PipeWire's own test source lists its formats on its port, not on the node: they are found
// there, and the node opens and is recorded.
TEST_F(PipeWireCamera, ANodeWithFormatsOnlyOnItsPortIsListedAndRecorded)
{
    ASSERT_TRUE(server.addVideoTestSource("spatest"));
    const PipeWireScan scan = scanPipeWire();
    const auto spatest = std::find_if(scan.cameras.begin(), scan.cameras.end(),
                                      [](const capwindow::PipeWireCamera& c) { return c.nodeName == "spatest"; });
    ASSERT_NE(spatest, scan.cameras.end());
    ASSERT_FALSE(spatest->formats.empty()) << "no formats found for the node";
    DriverPtr driver = makePipeWireDriver("spatest", "Video Test Source");
    ASSERT_TRUE(driver->open());
    const VideoFormat format = driver->format();
    Received got;
    ASSERT_TRUE(driver->start(got.callbacks(), 4));
    ASSERT_TRUE(got.waitFor([&] { return got.frames.size() >= 6; })) << "no picture";
    driver->stop();

    std::lock_guard lock(got.mutex);
    const Frame& frame = *got.frames.back();
    EXPECT_EQ(frame.format, format.format);
    EXPECT_EQ(frame.width, format.width);
    EXPECT_EQ(frame.size, frameBytes(format.format, format.width, format.height));
    QTemporaryDir out;
    const auto pictures = recordAndDecode(got.frames, (out.path() + "/spatest.avi").toStdString());
    EXPECT_EQ(pictures.size(), got.frames.size());
    // Its picture is the colour bars: grey, yellow, cyan, green, magenta, red, blue at 75%.
    ASSERT_EQ(format.width, 320);
    const int bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                            {192, 0, 192}, {192, 0, 0}, {0, 0, 192}};
    for (const auto& picture : pictures) {
        for (int bar = 0; bar < 7; ++bar) {
            const std::uint8_t* pixel = picture.data() + (40 * 320 + (bar * 320 + 160) / 7) * 3;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixel[c], bars[bar][c], 20) << "bar " << bar;
        }
    }
}

// Sets environment variables for one scope and puts the previous values back after it.
class ScopedEnvironment {
public:
    void set(const char* name, const std::string& value)
    {
        const char* previous = std::getenv(name);
        kept_.push_back({name, previous ? std::optional<std::string>(previous) : std::nullopt});
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};

// On a system without PipeWire's own programs there is neither a server nor the client.conf
// that the library needs for any context: nothing is listed and nothing is said.
TEST(PipeWireWithoutServer, ListsNothingQuietlyAndADriverWillNotOpen)
{
    QTemporaryDir empty;
    ScopedEnvironment environment;
    environment.set("PIPEWIRE_RUNTIME_DIR", empty.path().toStdString());
    environment.set("PIPEWIRE_CONFIG_DIR", empty.path().toStdString());
    environment.set("PIPEWIRE_REMOTE", "");
    testing::internal::CaptureStderr();
    const PipeWireScan scan = scanPipeWire();
    const bool opened = makePipeWireDriver("testcam", "Test Camera")->open();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(scan.serverFound);
    EXPECT_TRUE(scan.cameras.empty());
    EXPECT_FALSE(opened);
    EXPECT_EQ(said, "");
}

// The server's socket is looked for where the library would connect to it.
TEST(PipeWireWithoutServer, SocketIsLookedForWhereTheLibraryConnects)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = base + "/pipewire-0";
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    QFile(QString::fromStdString(base + "/plain-file")).open(QIODevice::WriteOnly);

    struct Case {
        const char* what;
        std::string runtimeDir, xdgRuntimeDir, remote;
        bool present;
    };
    const Case cases[] = {
        {"socket in PIPEWIRE_RUNTIME_DIR", base, "/nonexistent", "", true},
        {"socket in XDG_RUNTIME_DIR", "", base, "", true},
        {"PIPEWIRE_RUNTIME_DIR comes first", "/nonexistent", base, "", false},
        {"absolute PIPEWIRE_REMOTE", "/nonexistent", "", socketPath, true},
        {"other name in PIPEWIRE_REMOTE", base, "", "pipewire-1", false},
        {"a plain file is no server", base, "", "plain-file", false},
        {"no folder set at all", "", "", "", false},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        environment.set("PIPEWIRE_RUNTIME_DIR", c.runtimeDir);
        environment.set("XDG_RUNTIME_DIR", c.xdgRuntimeDir);
        environment.set("USERPROFILE", "");
        environment.set("PIPEWIRE_REMOTE", c.remote);
        EXPECT_EQ(pipeWireSocketPresent(), c.present) << c.what;
    }
    ::close(listening);
}

} // namespace
