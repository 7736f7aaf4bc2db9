// A PipeWire server that is there but does not answer (stopped with SIGSTOP, as a hung one)
// never holds the capture window's thread: the window lists its cameras, shows the test
// pattern, changes a camera's format and connects to it while the window's event loop keeps
// turning, and the camera streams again once the server answers.
#include "support/capture_window_fixture.h"
#include "support/event_loop_watch.h"
#include "support/private_pipewire.h"

#include "capwindow/drivers/pipewire_scan.h"
#include "capwindow/engine/system_devices.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace teststub {
namespace {

using testsupport::PrivatePipeWire;

// Longer than this only when the window's thread waited for the server: the one wait for a
// listing that is allowed, and a second of margin for a busy machine.
constexpr qint64 kHeldAtMostMs = capwindow::kPipeWireListingWait.count() + 1000;

std::optional<std::uint32_t> stripOf(HWND window)
{
    const QImage shot = platform::widgetOf(window)->grab().toImage().convertToFormat(QImage::Format_BGR888);
    return capwindow::decodeSequenceStrip(shot.constBits(), 320, 240, int(shot.bytesPerLine()));
}

bool listed(const std::vector<capwindow::DeviceEntry>& devices, const std::string& key)
{
    return std::any_of(devices.begin(), devices.end(), [&](const auto& device) { return device.key == key; });
}

class StoppedPipeWire : public CaptureWindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << server.problem();
        ASSERT_TRUE(server.addCamera("testcam", "Test Camera"));
        CaptureWindowFixture::SetUp();
    }
    // The program's own device list (V4L2, PipeWire, the test pattern), made now: its first
    // listing starts at once.
    void useSystemDevices()
    {
        hub = std::make_shared<capwindow::DeviceHub>(capwindow::systemDeviceEnumerator());
        services.hub = hub;
        capwindow::registerCaptureWindowClassWith(services);
    }
    static void report(const char* what, qint64 ms) { std::printf("[ measured ] %s: %lld ms\n", what, ms); }

    PrivatePipeWire server;
};

TEST_F(StoppedPipeWire, ListingAndTheTestPatternsFirstPictureDoNotWaitForIt)
{
    server.freezeServer(true);
    useSystemDevices();
    testsupport::EventLoopWatch watch;
    watch.start();
    const HWND window = openDevice(0);
    ASSERT_TRUE(waitFor([&] { return stripOf(window).has_value(); })) << "no picture";
    EXPECT_EQ(hub->firstKey(), "test-pattern") << "a camera of a server that does not answer is not listed";
    EXPECT_EQ(capDlgVideoFormat(window), 1); // lists the cameras again; cancelled
    ASSERT_EQ(formatDialogs, 1);
    EXPECT_FALSE(listed(offeredCameras.cameras, "pipewire:testcam"));
    watch.stop();
    const qint64 held = watch.longestGapMs();
    report("window thread held, stopped server, to the test pattern's first picture", held);
    EXPECT_LT(held, kHeldAtMostMs) << "the window's thread waited for the stopped server";

    server.freezeServer(false);
    ASSERT_TRUE(waitFor([&] { return listed(hub->devices(), "pipewire:testcam"); }, 15000))
        << "the camera was not listed once the server answered";
    const HWND camera = openDevice(0);
    EXPECT_EQ(hub->connectionCount("pipewire:testcam"), 1) << "the server's camera is driver 0 again";
    EXPECT_TRUE(waitFor([&] { return hub->isStreaming("pipewire:testcam") && stripOf(camera).has_value(); }, 15000))
        << "no picture from the camera";
}

TEST_F(StoppedPipeWire, ACameraWhoseServerStopsHoldsNotTheWindowAndStreamsWhenItAnswers)
{
    useSystemDevices();
    const HWND window = openDevice(0);
    ASSERT_EQ(hub->connectionCount("pipewire:testcam"), 1);
    std::optional<std::uint32_t> before;
    ASSERT_TRUE(waitFor([&] { return hub->isStreaming("pipewire:testcam") && (before = stripOf(window)); }, 15000))
        << "no picture from the camera";

    server.freezeServer(true);
    testsupport::EventLoopWatch watch;
    watch.start();
    EXPECT_TRUE(waitFor([&] { return !hub->isStreaming("pipewire:testcam"); })) << "the camera was not reported lost";
    // Its format changed (the stream stopped and started again), then connected anew: the
    // camera opens with the formats the server listed last.
    formatAnswer = capwindow::VideoFormat{capwindow::PixelFormat::BGR24, 320, 240, 0};
    EXPECT_EQ(capDlgVideoFormat(window), 1);
    EXPECT_EQ(capDriverDisconnect(window), 1);
    EXPECT_EQ(capDriverConnect(window, 0), 1);
    EXPECT_EQ(hub->connectionCount("pipewire:testcam"), 1);
    EXPECT_EQ(capPreview(window, 1), 1);
    pumpFor(1500); // past the camera's loss
    watch.stop();
    const qint64 held = watch.longestGapMs();
    report("window thread held, server stopped under a streaming camera", held);
    EXPECT_LT(held, kHeldAtMostMs) << "the window's thread waited for the stopped server";

    server.freezeServer(false);
    std::optional<std::uint32_t> after;
    EXPECT_TRUE(waitFor([&] { return (after = stripOf(window)) && *after > *before; }, 20000))
        << "the camera's pictures did not come back once the server answered";
    EXPECT_TRUE(hub->isStreaming("pipewire:testcam"));
}

} // namespace
} // namespace teststub
