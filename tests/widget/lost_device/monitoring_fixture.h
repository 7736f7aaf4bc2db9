#pragma once
// Monitoring on the whole program with the numbered camera: switched on as a user does, in
// a folder of its own, with one-second segments.
#include "lost_device_fixture.h"

#include <QDir>
#include <QTest>

#include <algorithm>

namespace lostdevice {

inline const QString kStopCaption = QStringLiteral("停止監視");
inline constexpr std::uint32_t kSegmentFrames = 15; // a second at 15 frames per second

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
                EXPECT_EQ(entry.result->reason, capwindow::StopReason::DeviceLost) << entry.path << " holds no frame";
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

} // namespace lostdevice
