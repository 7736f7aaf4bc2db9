// 錄影瀏覽 on a folder of two days: the days newest first, the events with their pictures, the
// timeline by keyboard and mouse, and what is played from which second.
#include "activity/activity_index.h"
#include "activity/event_picture.h"
#include "recording_browser.h"

#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace app;

struct Played {
    QString path;
    double seconds = -1;
};

class RecordingBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.path();
        t0 = QDateTime(QDate(2026, 12, 18), QTime(10, 0)).toSecsSinceEpoch();
        for (const char* day : {"2026-12-17", "2026-12-18"})
            ASSERT_TRUE(QDir(root).mkdir(QString::fromLatin1(day)));
        // Yesterday: one quiet minute. Today: five one-minute files, busy 10:01:10-12, in the
        // first second of 10:03 (before its file began) and at 10:03:30.
        record(root + "/2026-12-17", t0 - 86400, 1, {});
        record(root + "/2026-12-18", t0, 5, {t0 + 70, t0 + 71, t0 + 72, t0 + 180, t0 + 210});
    }

    void record(const QString& folder, std::int64_t start, int minutes, const std::vector<std::int64_t>& busy)
    {
        std::string lines;
        for (int m = 0; m < minutes; ++m) {
            const std::int64_t s0 = start + m * 60;
            const std::string name = QDateTime::fromSecsSinceEpoch(s0).toString("HHmmss").toStdString() + ".avi";
            // Each file begins a little after its second (as a recording does), the last
            // one ending exactly at that second.
            lines += activity::fileStartLine(name, s0 * 1000 + 250);
            for (std::int64_t s = s0; s < s0 + 60; ++s) {
                const bool active = std::find(busy.begin(), busy.end(), s) != busy.end();
                lines += activity::secondLine({s, active ? 0.2 : 0.0});
                if (active && std::find(busy.begin(), busy.end(), s - 1) == busy.end()) {
                    const activity::GreyPicture picture{16, 9, std::vector<std::uint8_t>(144, 200)};
                    ASSERT_TRUE(activity::writeEventPicture(folder.toStdString(), activity::pictureName(s),
                                                            activity::encodeJpeg(picture)));
                    lines += activity::pictureLine({s, activity::pictureName(s)});
                }
            }
            lines += activity::fileEndLine(name, (s0 + 60) * 1000);
        }
        ASSERT_TRUE(activity::appendToIndex(folder.toStdString(), lines));
    }

    std::unique_ptr<RecordingBrowser> open()
    {
        auto browser = std::make_unique<RecordingBrowser>(root, nullptr, [this](const QString& path, double seconds) {
            played = {path, seconds};
            return true;
        });
        browser->show();
        return browser;
    }

    QTemporaryDir dir;
    QString root;
    std::int64_t t0 = 0;
    Played played;
};

TEST_F(RecordingBrowserTest, ShowsTheDaysNewestFirstAndTheDaysEventsWithTheirPictures)
{
    const auto browser = open();
    QListWidget* days = browser->daysList();
    ASSERT_EQ(days->count(), 2);
    EXPECT_EQ(days->item(0)->text(), QStringLiteral("2026-12-18（週五）"));
    EXPECT_EQ(days->item(1)->text(), QStringLiteral("2026-12-17（週四）"));

    QListWidget* events = browser->eventsList();
    ASSERT_EQ(events->count(), 3);
    EXPECT_EQ(events->item(0)->text(), QStringLiteral("10:01:10 – 10:01:13（3 秒）\n100100.avi 第 9 秒"));
    EXPECT_EQ(events->item(1)->text(), QStringLiteral("10:03:00 – 10:03:01（1 秒）\n100300.avi 第 0 秒"));
    EXPECT_EQ(events->item(2)->text(), QStringLiteral("10:03:30 – 10:03:31（1 秒）\n100300.avi 第 29 秒"));
    EXPECT_FALSE(events->item(0)->icon().isNull());

    days->setCurrentRow(1);
    EXPECT_EQ(events->count(), 0);
}

TEST_F(RecordingBrowserTest, PlaysFromTheSecondChosenByKeyboardOrMouse)
{
    const auto browser = open();
    const QString today = root + "/2026-12-18/";

    // An event activated: its file, from its start.
    QListWidget* events = browser->eventsList();
    events->setFocus();
    events->setCurrentRow(2);
    QTest::keyClick(events, Qt::Key_Return);
    EXPECT_EQ(played.path, today + "100300.avi");
    EXPECT_DOUBLE_EQ(played.seconds, 29.75);

    // The timeline's cursor is at that event now; a minute on and Enter plays the next file.
    DayTimeline* timeline = browser->timeline();
    timeline->setFocus();
    QTest::keyClick(timeline, Qt::Key_Right);
    QTest::keyClick(timeline, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(timeline, Qt::Key_Return);
    EXPECT_EQ(played.path, today + "100400.avi");
    EXPECT_DOUBLE_EQ(played.seconds, 39.75);

    // An hour on there is no recording: said, nothing played.
    played = {};
    QTest::keyClick(timeline, Qt::Key_PageDown);
    QTest::keyClick(timeline, Qt::Key_Return);
    EXPECT_TRUE(played.path.isEmpty());
    EXPECT_TRUE(browser->noticeText().contains(QStringLiteral("沒有錄影")));

    // A double-click at 10:02:30 (the line spans the day).
    timeline->resize(2 * 24 * 60 + 16, timeline->height()); // two pixels a minute
    QTest::mouseDClick(timeline, Qt::LeftButton, {}, QPoint(8 + 2 * (10 * 60 + 2) + 1, 40));
    EXPECT_EQ(played.path, today + "100200.avi");
    EXPECT_NEAR(played.seconds, 29.75, 1.0);
}

TEST(RecordingBrowser, AFolderWithoutActivitySaysSo)
{
    QTemporaryDir dir;
    RecordingBrowser browser(dir.path(), nullptr, [](const QString&, double) { return true; });
    EXPECT_EQ(browser.daysList()->count(), 0);
    EXPECT_TRUE(browser.noticeText().contains(QStringLiteral("還沒有")));
}
