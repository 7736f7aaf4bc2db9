// A single recording whose camera is unplugged: the file is closed at once and holds the
// frames delivered until then; the window stays responsive and returns to standby.
#include "capture_window_defaults.h"
#include "lost_device_fixture.h"

#include <QTest>

#include <algorithm>
#include <cstdio>

namespace lostdevice {
namespace {

using capwindow::StopReason;

TEST_F(LostDeviceTest, UnplugDuringARecordingClosesTheFileWithTheFramesDeliveredUntilThen)
{
    openDevice();
    loopWatch.start();
    QTest::keyClick(form.get(), Qt::Key_F1);
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return currentFrame() >= 15; })); // a second of frames
    EXPECT_EQ(statusText(), app::recordingText());

    const std::int64_t unpluggedAt = capwindow::steadyNowUs();
    camera.unplug();
    ASSERT_TRUE(waitUntil([&] { return journal->finished() == 1; }));
    const JournalEntry entry = journal->entries().at(0);
    const std::int64_t closedAfterMs = (*entry.finishedUs - unpluggedAt) / 1000;
    ASSERT_TRUE(waitUntil([&] { return statusText() == app::standbyText(); }));
    EXPECT_FALSE(capturingNow());
    keepRunning(300); // the window goes on with the camera away
    loopWatch.stop();

    std::printf("[ figure   ] recording file closed %lld ms after the unplug; longest event loop gap %lld ms\n",
                static_cast<long long>(closedAfterMs), static_cast<long long>(loopWatch.longestGapMs()));
    EXPECT_EQ(entry.result->reason, StopReason::DeviceLost);
    // A second is the promise; the bound allows for a loaded machine.
    EXPECT_LT(closedAfterMs, 3000);
    EXPECT_LT(loopWatch.longestGapMs(), 500);
    EXPECT_EQ(journal->started(), 1u);
    EXPECT_EQ(aviFiles(temp.path().toStdString()), std::vector<std::string>{folderPath("capture.avi")});

    const FileReading reading = readRecording(entry.path);
    EXPECT_TRUE(reading.probed) << describe(reading);
    EXPECT_EQ(reading.probeErrors, "");
    EXPECT_TRUE(reading.decoded) << describe(reading);
    EXPECT_EQ(reading.decodeErrors, "");
    expectStoredFrames(reading, entry.result->stats);

    // The file holds a run of the delivered frames that ends with the last one before the
    // unplug; frames missing from the run, at its end too, are only those the recorder
    // counted as dropped.
    const std::vector<long> inFile = distinctRising(reading);
    const std::vector<long> delivered = tapped(0, tap->framesBeforeLoss(0));
    ASSERT_FALSE(inFile.empty());
    ASSERT_FALSE(delivered.empty());
    const auto first = std::find(delivered.begin(), delivered.end(), inFile.front());
    ASSERT_NE(first, delivered.end()) << describe(reading);
    EXPECT_LE(framesDeliveredAfter(delivered, inFile.back()), entry.result->stats.framesDropped) << describe(reading);
    const std::vector<long> expected(first, std::find(first, delivered.end(), inFile.back()) + 1);
    for (long n : inFile)
        EXPECT_NE(std::find(expected.begin(), expected.end(), n), expected.end()) << n << " was never delivered";
    EXPECT_LE(expected.size() - inFile.size(), entry.result->stats.framesDropped) << describe(reading);
}

// A recording that ends before its first frame, here stopped by the user while the camera
// is silent, holds nothing a player could open: no file is left behind.
TEST_F(LostDeviceTest, ARecordingStoppedBeforeItsFirstFrameLeavesNoFile)
{
    openDevice();
    camera.fallSilent();
    keepRunning(100);
    QTest::keyClick(form.get(), Qt::Key_F1);
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 1; }));
    QTest::keyClick(form.get(), Qt::Key_F4);
    ASSERT_TRUE(waitUntil([&] { return journal->finished() == 1; }));
    EXPECT_EQ(journal->entries().at(0).result->stats.framesWritten, 0u);
    EXPECT_EQ(aviFiles(temp.path().toStdString()), std::vector<std::string>{});
    ASSERT_TRUE(waitUntil([&] { return statusText() == app::standbyText(); }));
}

} // namespace
} // namespace lostdevice
