// Monitoring whose camera is unplugged: the running segment is closed at once, no file is
// made while the camera is away, and the segments go on by themselves when it returns.
#include "capture_window_defaults.h"
#include "log_line_counter.h"
#include "lost_device_fixture.h"

#include <QDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <set>

namespace lostdevice {
namespace {

using capwindow::StopReason;

const QString kStopCaption = QStringLiteral("停止監視");
constexpr std::uint32_t kSegmentFrames = 15; // a second at 15 frames per second

class LostDeviceMonitoring : public LostDeviceTest {
protected:
    std::string folder;

    void SetUp() override
    {
        LostDeviceTest::SetUp();
        folder = folderPath("watch");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    }

    // Types the folder and a segment length of one second, and switches monitoring on.
    void startMonitoring()
    {
        for (const auto& [name, text] : {std::pair{"Edit1", QString::fromStdString(folder)}, {"Edit2", QString("1")}}) {
            QLineEdit* edit = control<QLineEdit>(name);
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(control<QPushButton>("Button9"), Qt::LeftButton);
        ASSERT_EQ(control<QPushButton>("Button9")->text(), kStopCaption);
    }

    void stopMonitoringAndWaitForTheFiles()
    {
        QTest::mouseClick(control<QPushButton>("Button9"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !capturingNow() && journal->finished() == journal->started(); }));
    }

    // The folder holds exactly the files of the recordings that got a frame (one the
    // camera left before its first frame leaves none), each closed, playing without a
    // complaint, and its numbers rising. Gives the readings in the order of the entries.
    std::vector<FileReading> checkFolder()
    {
        const std::vector<JournalEntry> entries = journal->entries();
        std::vector<std::string> paths, kept;
        for (const JournalEntry& entry : entries) {
            EXPECT_FALSE(entry.startFailed) << entry.path;
            EXPECT_TRUE(entry.finishedUs.has_value()) << entry.path << " was never closed";
            paths.push_back(entry.path);
            if (!entry.result || entry.result->stats.framesWritten > 0)
                kept.push_back(entry.path);
            else
                EXPECT_EQ(entry.result->reason, StopReason::DeviceLost) << entry.path << " holds no frame";
        }
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(aviFiles(folder), kept);

        std::vector<FileReading> readings = readRecordings(paths);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const FileReading& reading = readings[i];
            if (!std::binary_search(kept.begin(), kept.end(), reading.path))
                continue;
            EXPECT_TRUE(reading.probed && reading.probeErrors.empty()) << describe(reading);
            EXPECT_TRUE(reading.decoded && reading.decodeErrors.empty()) << describe(reading);
            EXPECT_FALSE(reading.numbers.empty()) << describe(reading);
            if (entries[i].result)
                expectStoredFrames(reading, entries[i].result->stats);
            distinctRising(reading);
        }
        return readings;
    }
};

TEST_F(LostDeviceMonitoring, TheSegmentClosesAtOnceNothingIsMadeWhileAwayAndSegmentsResumeOnReturn)
{
    openDevice();
    loopWatch.start();
    startMonitoring();
    // A whole segment, then half of a second one.
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 2 && currentFrame() >= 7; }));

    const std::int64_t unpluggedAt = capwindow::steadyNowUs();
    camera.unplug();
    ASSERT_TRUE(waitUntil([&] { return journal->finished() == 2; }));
    const std::int64_t closedAfterMs = (*journal->entries().at(1).finishedUs - unpluggedAt) / 1000;

    // While the camera is away: standby, monitoring still on, no new file, and one line
    // in the log for the refused segments (not one every tick).
    LogLineCounter refusals(QStringLiteral("recording not started"));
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

    // The interrupted segment ends with the last frame delivered before the unplug (or
    // the one before it, had that still been on its way).
    const std::vector<long> second = distinctRising(readings[1]);
    ASSERT_FALSE(second.empty());
    EXPECT_GE(second.back(), beforeLoss.back() - 1) << describe(readings[1]);
    EXPECT_LE(second.back(), beforeLoss.back()) << describe(readings[1]);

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

namespace lostdevice {
namespace {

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
