// The device hub: driver list, one driver per device for the run, shared streams.
#include "support/event_loop_wait.h"
#include "support/stub_driver.h"

#include "capwindow/engine/device_hub.h"
#include "capwindow/engine/recording_feed.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace capwindow;
using teststub::StubDriver;

namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return testsupport::waitInEventLoop(condition, timeoutMs);
}

// Counts what a stream delivers. The fields are atomic because a test reads them while frames may
// be arriving on another thread. In onFrame the width is stored before the count goes up, so
// whoever sees the new count also sees a width at least that recent.
class CountingSink : public FrameSink {
public:
    std::atomic<int> frames{0};
    std::atomic<int> losses{0};
    std::atomic<int> formatChanges{0};
    std::atomic<int> lastWidth{0};
    void onFrame(const FramePtr& frame) override
    {
        lastWidth = frame->width;
        ++frames;
    }
    void onLost(const std::string&) override { ++losses; }
    void formatChanging() override { ++formatChanges; }
};

// A made-up machine with up to two devices. The counters are shared with the drivers, so a test
// can still read them after a connection has gone. The made field counts drivers built, not lists
// taken.
struct Devices {
    std::shared_ptr<StubDriver::Counters> camera = std::make_shared<StubDriver::Counters>();
    std::shared_ptr<StubDriver::Counters> pattern = std::make_shared<StubDriver::Counters>();
    std::atomic<int> made{0};
    bool cameraPresent = true;

    // The returned function and the factories in its list hold a pointer to this object, so
    // Devices must outlive the hub. The tests declare it first for that reason: it is then
    // destroyed last. Clearing cameraPresent takes effect at the next listing.
    DeviceEnumerator enumerator()
    {
        return [this] {
            std::vector<DeviceSource> list;
            if (cameraPresent)
                list.push_back({"/dev/video0", [this] { ++made; return std::make_unique<StubDriver>(camera); }});
            list.push_back({"test-pattern", [this] { ++made; return std::make_unique<StubDriver>(pattern); }});
            return list;
        };
    }
};

TEST(DeviceHub, ConnectsByIndexInListOrderAndRefusesOthers)
{
    Devices devices;
    DeviceHub hub(devices.enumerator());
    auto camera = hub.connect(0);
    auto pattern = hub.connect(1);
    ASSERT_TRUE(camera && pattern);
    EXPECT_EQ(camera->key(), "/dev/video0");
    EXPECT_EQ(pattern->key(), "test-pattern");
    // Two devices are listed, so 2 is the first index out of range.
    EXPECT_EQ(hub.connect(2), nullptr);
    EXPECT_EQ(hub.connect(65535), nullptr);

    // The list is taken anew at each connect: without the camera, index 0 is the pattern.
    devices.cameraPresent = false;
    // The pattern was reached as index 1 before and is still connected. An index is a place in the
    // current list, while the key is what identifies a device.
    auto again = hub.connect(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key(), "test-pattern");
    EXPECT_EQ(hub.connect(1), nullptr);
}

TEST(DeviceHub, TheChosenDeviceIsDriverZeroWhilePresentAndTheListKeepsItsOrder)
{
    Devices devices;
    DeviceHub hub(devices.enumerator());
    hub.choose("test-pattern");
    EXPECT_EQ(hub.firstKey(), "test-pattern");
    // The connection lives just for this statement, so none is left over to influence the next
    // check.
    EXPECT_EQ(hub.connect(0)->key(), "test-pattern");
    EXPECT_EQ(hub.connect(1)->key(), "/dev/video0");
    const std::vector<DeviceEntry> listed = hub.devices();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].key, "/dev/video0") << "the choice does not reorder what people see";
    EXPECT_EQ(listed[0].name, "/dev/video0") << "no name: the key stands in";

    // Chosen but away: the first present device stands in, and the choice holds when it is back.
    hub.choose("/dev/video1");
    EXPECT_EQ(hub.connect(0)->key(), "/dev/video0");
    hub.choose("/dev/video0");
    devices.cameraPresent = false;
    // The choice is absent from the list and the pattern takes index 0. Once the camera returns it
    // is first again with no second call to choose, so standing in does not overwrite the choice.
    EXPECT_EQ(hub.connect(0)->key(), "test-pattern");
    devices.cameraPresent = true;
    EXPECT_EQ(hub.connect(0)->key(), "/dev/video0");
}

TEST(DeviceHub, BusyDeviceIsRefusedAndOneDriverServesTheWholeRun)
{
    Devices devices;
    DeviceHub hub(devices.enumerator());
    devices.camera->busy = true;
    EXPECT_EQ(hub.connect(0), nullptr);
    devices.camera->busy = false;

    {
        // The block ends the first connection, and with it the device is closed. What the later
        // connection finds must have been kept by the hub.
        auto first = hub.connect(0);
        ASSERT_TRUE(first);
        VideoFormat large = first->driver().format();
        large.width = 640;
        large.height = 480;
        ASSERT_TRUE(first->changeFormat(large));
        first->setCompression({Codec::Ffv1, 70, 5});
    }
    EXPECT_EQ(devices.camera->closes, 1) << "the last connection closes the device";

    // A later connection gets the same driver object, with the choices made before.
    auto later = hub.connect(0);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->driver().format().width, 640);
    EXPECT_EQ(later->compression().codec, Codec::Ffv1);
    // One driver was built over the refused, the first and the later connect, so even a busy
    // device does not lead to a second one.
    EXPECT_EQ(devices.made, 1);
}

TEST(DeviceHub, WindowsShareOneStreamThatRunsWhileAnyoneUsesIt)
{
    Devices devices;
    DeviceHub hub(devices.enumerator());
    auto a = hub.connect(0);
    auto b = hub.connect(0);
    ASSERT_TRUE(a && b);
    // Connecting opens the device and previewing starts the stream. These are separate steps: two
    // connections share one opening, and so far nothing runs.
    EXPECT_EQ(devices.camera->opens, 1);
    EXPECT_EQ(hub.connectionCount("/dev/video0"), 2);
    EXPECT_FALSE(hub.isStreaming("/dev/video0")) << "connected but nobody previews: no stream";

    auto sinkA = std::make_shared<CountingSink>();
    auto sinkB = std::make_shared<CountingSink>();
    ASSERT_TRUE(a->addStreamUser(sinkA, {20000, 4}));
    ASSERT_TRUE(b->addStreamUser(sinkB, {40000, 8}));
    EXPECT_EQ(devices.camera->starts, 1) << "the second user joins the running stream";
    // The stream keeps the 4 buffers of the user who started it. The 8 asked for by the second are
    // not applied, as that would take a restart.
    EXPECT_EQ(devices.camera->lastBuffers, 4);
    EXPECT_TRUE(waitFor([&] { return sinkA->frames > 3 && sinkB->frames > 3; }));

    a->removeStreamUser();
    // Read right after leaving, so removeStreamUser must not return while a frame for this sink is
    // still on its way. Otherwise the count could rise after this line.
    const int framesOfA = sinkA->frames;
    EXPECT_TRUE(hub.isStreaming("/dev/video0"));
    // Waiting for further frames at the other sink gives a stray frame time to show up before the
    // count is compared again.
    EXPECT_TRUE(waitFor([&] { return sinkB->frames > framesOfA + 3; }));
    EXPECT_EQ(sinkA->frames, framesOfA) << "no frame after leaving the stream";

    // Dropped without calling removeStreamUser first. The connection has to leave the stream by
    // itself, which stops it as the last user, while the device stays open for the other
    // connection.
    b.reset(); // a disconnection also leaves the stream
    EXPECT_FALSE(hub.isStreaming("/dev/video0"));
    EXPECT_EQ(devices.camera->stops, 1);
    EXPECT_EQ(devices.camera->closes, 0) << "a is still connected";
    a.reset();
    EXPECT_EQ(devices.camera->closes, 1);
}

TEST(DeviceHub, FormatChangeRestartsTheStreamForEveryUserAndLossReachesThemAll)
{
    Devices devices;
    DeviceHub hub(devices.enumerator());
    auto a = hub.connect(1);
    auto b = hub.connect(1);
    auto sinkA = std::make_shared<CountingSink>();
    auto sinkB = std::make_shared<CountingSink>();
    ASSERT_TRUE(a->addStreamUser(sinkA, {}) && b->addStreamUser(sinkB, {}));

    VideoFormat large = a->driver().format();
    large.width = 640;
    large.height = 480;
    EXPECT_TRUE(a->changeFormat(large));
    // The change was asked for through one connection, but both sinks must hear of it once, since
    // the frames they get next have another size.
    EXPECT_EQ(sinkA->formatChanges, 1);
    EXPECT_EQ(sinkB->formatChanges, 1);
    EXPECT_TRUE(hub.isStreaming("test-pattern"));
    // Frames of the new width at the second sink show that the stream restarted with its users
    // still attached.
    EXPECT_TRUE(waitFor([&] { return sinkB->lastWidth == 640; }));

    VideoFormat refused = large;
    refused.width = 2;
    // The refusal must leave the driver at 640, so a failed change cannot leave the format half
    // set.
    EXPECT_FALSE(a->changeFormat(refused));
    EXPECT_EQ(a->driver().format().width, 640);
    EXPECT_TRUE(hub.isStreaming("test-pattern")) << "a refused format keeps the stream going";

    // No parameter of this driver can make it lose the device but its own switch.
    auto* stub = dynamic_cast<StubDriver*>(&a->driver());
    ASSERT_NE(stub, nullptr);
    // Both users have to be told of the loss, and once each.
    stub->loseDevice();
    EXPECT_TRUE(waitFor([&] { return sinkA->losses == 1 && sinkB->losses == 1; }));
}

TEST(DeviceHub, TheFirstStreamAsksForTheUsersFrameRate)
{
    Devices devices;
    DeviceHub hub(devices.enumerator());
    auto a = hub.connect(0);
    auto sink = std::make_shared<CountingSink>();
    ASSERT_TRUE(a->addStreamUser(sink, {50000, 3}));
    // The user who starts the stream decides its rate: 50000 microseconds is 20 frames per second.
    EXPECT_EQ(a->driver().format().frameIntervalUs, 50000u);

    // A recording asks for its own rate; as the only user, the stream restarts at it.
    a->askInterval(100000);
    EXPECT_EQ(a->driver().format().frameIntervalUs, 100000u);
    // One start for the preview and one for the new rate. Asking for the rate already in use must
    // not interrupt the picture.
    EXPECT_EQ(devices.camera->starts, 2);
    a->askInterval(100000);
    EXPECT_EQ(devices.camera->starts, 2) << "the same rate again restarts nothing";

    // With a second user the stream keeps its rate.
    auto b = hub.connect(0);
    auto other = std::make_shared<CountingSink>();
    ASSERT_TRUE(b->addStreamUser(other, {}));
    // Changing the rate now would disturb the other user, so the request has no effect and the
    // stream stays at 100000.
    a->askInterval(20000);
    EXPECT_EQ(a->driver().format().frameIntervalUs, 100000u);
}

TEST(DeviceHub, ARateChosenWithTheFormatIsNotAskedForAgainAndStaysWithTheDevice)
{
    Devices devices;
    DeviceHub hub(devices.enumerator());
    auto a = hub.connect(0);
    auto sink = std::make_shared<CountingSink>();
    ASSERT_TRUE(a->addStreamUser(sink, {66667, 3}));
    // The rate of 66667 was asked for by a stream user. Asking does not count as choosing, so the
    // value is still 0.
    EXPECT_EQ(a->chosenIntervalUs(), 0u) << "nothing chosen yet";

    VideoFormat faster = a->driver().format();
    faster.frameIntervalUs = 33333;
    ASSERT_TRUE(a->changeFormat(faster));
    // Notes the rate as the user's choice without touching the stream: the second start counted
    // below comes from changeFormat.
    a->chooseInterval(33333);
    EXPECT_EQ(devices.camera->starts, 2);
    a->askInterval(33333); // the next recording, at the rate chosen
    EXPECT_EQ(devices.camera->starts, 2) << "the stream runs at that rate already";

    a.reset(); // the window goes (the format dialog makes a new one)
    auto b = hub.connect(0);
    // The only connection was dropped before this one was made, so the chosen rate is kept with
    // the device and not with the connection.
    EXPECT_EQ(b->chosenIntervalUs(), 33333u);
}

} // namespace
