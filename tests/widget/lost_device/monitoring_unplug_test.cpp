// Monitoring whose camera is unplugged: the running segment is closed at once, no file is
// made while the camera is away, and the segments go on by themselves when it returns.
#include "capture_window_defaults.h"
#include "log_line_counter.h"
#include "monitoring_fixture.h"

#include <cstdio>
#include <set>

namespace lostdevice {
namespace {

using capwindow::StopReason;


TEST_F(LostDeviceMonitoring, TheSegmentClosesAtOnceNothingIsMadeWhileAwayAndSegmentsResumeOnReturn)
{
    openDevice();
    loopWatch.start();
    startMonitoring();
    // A whole segment, then half of a second one.
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 2 && currentFrame() >= 7; }));

    // Counted from the unplug: monitoring's first retry may come before this thread sees the
    // segment closed.
    LogLineCounter refusals(QStringLiteral("recording not started"));
    const std::int64_t unpluggedAt = capwindow::steadyNowUs();
    camera.unplug();
    ASSERT_TRUE(waitUntil([&] { return journal->finished() == 2; }));
    const std::int64_t closedAfterMs = (*journal->entries().at(1).finishedUs - unpluggedAt) / 1000;

    // While the camera is away: standby, monitoring still on, no new file, and one warning
    // for the refused segments (not one every tick).
    ASSERT_TRUE(waitUntil([&] { return statusText() == app::standbyText(); }));
    keepRunning(1000);
    EXPECT_EQ(refusals.count(), 1);
    EXPECT_EQ(statusText(), app::standbyText());
    EXPECT_EQ(control<QPushButton>("Button9")->text(), kStopCaption);
    EXPECT_EQ(journal->entries().size(), 2u);
    EXPECT_EQ(aviFiles(folder).size(), 2u);

    const std::size_t deliveredBeforeLoss = tap->framesBeforeLoss(0);
    camera.replug();
    // Monitoring goes on by itself: a whole segment of the returned camera, and the next.
    ASSERT_TRUE(waitUntil([&] { return journal->finished() >= 3 && journal->started() >= 4; }));
    ASSERT_TRUE(waitUntil([&] { return currentFrame() >= 1; })); // stopped before its first frame, it would be empty
    stopMonitoringAndWaitForTheFiles();
    loopWatch.stop();

    std::printf("[ figure   ] segment closed %lld ms after the unplug; longest event loop gap %lld ms\n",
                static_cast<long long>(closedAfterMs), static_cast<long long>(loopWatch.longestGapMs()));
    EXPECT_LT(closedAfterMs, 3000); // a second is the promise; the bound allows for a loaded machine
    EXPECT_LT(loopWatch.longestGapMs(), 500);

    const std::vector<JournalEntry> entries = journal->entries();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].result->reason, StopReason::TimeLimit);
    EXPECT_EQ(entries[1].result->reason, StopReason::DeviceLost);
    EXPECT_EQ(entries[2].result->reason, StopReason::TimeLimit);
    EXPECT_EQ(entries[0].result->stats.framesWritten, kSegmentFrames);
    EXPECT_EQ(entries[2].result->stats.framesWritten, kSegmentFrames);

    const std::vector<FileReading> readings = checkFolder();
    ASSERT_EQ(readings.size(), entries.size());
    const std::vector<long> beforeLoss = tapped(0, deliveredBeforeLoss);
    const std::vector<long> afterReturn = tapped(deliveredBeforeLoss, SIZE_MAX);
    ASSERT_FALSE(beforeLoss.empty());
    ASSERT_FALSE(afterReturn.empty());

    // The interrupted segment ends with the last frame delivered before the unplug, but
    // for frames the recorder counted as dropped.
    const std::vector<long> second = distinctRising(readings[1]);
    ASSERT_FALSE(second.empty());
    EXPECT_LE(framesDeliveredAfter(beforeLoss, second.back()), entries[1].result->stats.framesDropped)
        << describe(readings[1]);

    // The segments after the return hold the returned camera's frames only, and the
    // first two of them pass the frames on without a loss or a repeat where nothing was
    // dropped.
    const std::set<long> returned(afterReturn.begin(), afterReturn.end());
    for (std::size_t i = 2; i < readings.size(); ++i)
        for (long n : readings[i].numbers)
            EXPECT_TRUE(returned.count(n)) << n << " in " << describe(readings[i]);
    const std::vector<long> third = distinctRising(readings[2]);
    const std::vector<long> fourth = distinctRising(readings[3]);
    ASSERT_FALSE(third.empty());
    ASSERT_FALSE(fourth.empty());
    if (entries[2].result->stats.framesDropped == 0 && entries[3].result->stats.framesDropped == 0) {
        EXPECT_EQ(fourth.front(), third.back() + 1) << describe(readings[2]) << "\n" << describe(readings[3]);
    }
    // And before the unplug likewise.
    const std::vector<long> first = distinctRising(readings[0]);
    if (entries[0].result->stats.framesDropped == 0 && entries[1].result->stats.framesDropped == 0) {
        EXPECT_EQ(second.front(), first.back() + 1) << describe(readings[0]) << "\n" << describe(readings[1]);
    }
}

TEST_F(LostDeviceMonitoring, AFlappingCameraLeavesNoEmptyOrUnclosedFile)
{
    openDevice();
    loopWatch.start();
    startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 1 && currentFrame() >= 5; }));

    // {away, back} in milliseconds: shorter and longer than the driver's half-second look
    // for the camera, and shorter than a frame.
    const int flaps[][2] = {{30, 60}, {200, 700}, {10, 10}, {120, 550}, {5, 520}, {700, 40}};
    for (const auto& [away, back] : flaps) {
        camera.unplug();
        keepRunning(away);
        camera.replug();
        keepRunning(back);
    }
    // Settled: monitoring goes on into a new segment that holds frames.
    const std::size_t afterFlapping = journal->entries().size();
    ASSERT_TRUE(waitUntil([&] { return journal->entries().size() > afterFlapping && currentFrame() >= 3; }));
    stopMonitoringAndWaitForTheFiles();
    loopWatch.stop();

    std::printf("[ figure   ] flapping: %zu recordings, %zu files kept, %zu losses seen; longest event loop gap %lld ms\n",
                journal->entries().size(), aviFiles(folder).size(), tap->losses(),
                static_cast<long long>(loopWatch.longestGapMs()));
    EXPECT_LT(loopWatch.longestGapMs(), 500);
    checkFolder();
}

} // namespace
} // namespace lostdevice
