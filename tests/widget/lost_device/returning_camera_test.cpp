// A camera that is found again but fails at once: it gets no recording until its frames
// flow, and a segment it leaves before its first frame leaves no file.
#include "capture_window_defaults.h"
#include "monitoring_fixture.h"

#include <cstdio>

namespace lostdevice {
namespace {

using capwindow::StopReason;

// A camera that comes back without sending a frame (or stops sending while plugged in)
// must not get a file every time the driver finds it again.
TEST_F(LostDeviceMonitoring, ACameraThatReturnsSilentGetsNoFilesUntilItsFramesFlow)
{
    openDevice();
    loopWatch.start();
    startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 1 && currentFrame() >= 5; }));

    camera.fallSilent();
    camera.unplug();
    camera.replug();
    ASSERT_TRUE(waitUntil([&] { return journal->finished() == 1; }));
    // Found again, silent for a second, lost again.
    ASSERT_TRUE(waitUntil([&] { return tap->losses() >= 2; }));
    EXPECT_EQ(journal->entries().size(), 1u);
    EXPECT_EQ(aviFiles(folder).size(), 1u);
    EXPECT_EQ(statusText(), app::standbyText());

    camera.speak();
    ASSERT_TRUE(waitUntil([&] { return journal->started() >= 2 && currentFrame() >= 3; }));
    stopMonitoringAndWaitForTheFiles();
    loopWatch.stop();
    std::printf("[ figure   ] silent return: longest event loop gap %lld ms\n",
                static_cast<long long>(loopWatch.longestGapMs()));
    EXPECT_LT(loopWatch.longestGapMs(), 500);
    checkFolder();
}

// A camera that comes back with one frame and then stalls: a segment starts on that frame
// and the camera is lost again before the next; that segment leaves no file.
TEST_F(LostDeviceMonitoring, ASegmentTheCameraLeavesBeforeItsFirstFrameLeavesNoFile)
{
    openDevice();
    startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 1 && currentFrame() >= 5; }));

    camera.fallSilent();
    camera.unplug();
    camera.sendOneFrame();
    camera.replug();
    // Found again, one frame, a segment started on it, silence, lost again.
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return journal->finished() == 2; }));
    const JournalEntry stalled = journal->entries().at(1);
    EXPECT_EQ(stalled.result->reason, StopReason::DeviceLost);
    EXPECT_EQ(stalled.result->stats.framesWritten, 0u);
    EXPECT_EQ(aviFiles(folder), std::vector<std::string>{journal->entries().at(0).path});
    EXPECT_TRUE(waitUntil([&] { return statusText() == app::standbyText(); }));

    camera.speak();
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 3 && currentFrame() >= 3; }));
    stopMonitoringAndWaitForTheFiles();
    checkFolder();
}

} // namespace
} // namespace lostdevice
