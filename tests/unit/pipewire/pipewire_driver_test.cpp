// The PipeWire camera driver against a private PipeWire server and our own test camera node,
// whose frames carry their number in the sequence strip and in the buffer header.
#include "support/private_pipewire.h"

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

#include <chrono>
#include <condition_variable>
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
    const PipeWireScan scan = scanPipeWire("testcam");
    ASSERT_EQ(scan.cameras.size(), 1u);
    EXPECT_EQ(scan.cameras[0].description, "Test Camera");
    EXPECT_EQ(scan.cameras[0].v4l2Path, "");
    ASSERT_EQ(scan.formats.size(), 2u);
    EXPECT_EQ(scan.formats[0].format, PixelFormat::BGR24);
    EXPECT_EQ(scan.formats[0].width, 320);
    EXPECT_EQ(scan.formats[1].height, 480);
    EXPECT_TRUE(scan.formats[1].frameIntervalsUs.empty()) << "a range of rates: any interval";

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
