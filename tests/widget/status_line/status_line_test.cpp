// The status line: one tick's decisions against panel 0's current text, and how ticks
// interleave with the start of a recording.
#include "support/event_loop_wait.h"
#include "support/form_fixture.h"

#include "capture/capture_messages.h"
#include "capture/free_space_watch.h"

#include <QTemporaryDir>

using namespace capture;
using formtest::FormTest;

namespace {

// Drives the form's status timer handler by hand against a fake capture window and compares the
// panels with the texts below. A tick asks the window for its status, picks one of these three
// texts for panel 0, and writes progress to panel 1 only if panel 0 already read recording when
// the tick began. The tests therefore depend on the order of clicks, status changes and ticks.
// Later tests cover the end-of-recording notice in panel 2, and the panel bar on its own:
// shortening, repainting and unknown panel numbers.
const QString noDevice = QStringLiteral("未連上裝置");
const QString standby = QStringLiteral("待命中");
const QString recording = QStringLiteral("錄影中");

using StatusLine = FormTest;

// Both panels are set before the tick because the old text of panel 0 is an input. With capturing
// set, a tick that finds standby only changes panel 0 and keeps "3" in panel 1, while one that
// finds recording writes the frame number. A failed query leaves both panels as they were. In the
// rows, a forced repaint is expected exactly where panel 0 changes its text.
TEST_F(StatusLine, OneTickDecidesFromTheHandleTheAnswerAndPanelZero)
{
    struct Case {
        const char* name;
        bool device;
        platform::LRESULT answer;
        std::uint32_t capturing;
        std::uint32_t frame;
        QString panel0Before, panel1Before;
        QString panel0After, panel1After;
        int repaints;
    };
    // Capturing 7 checks that a nonzero value other than 1 counts as recording. Frame 4294967295
    // checks that the number is printed unsigned; read as a signed 32-bit value it would show as
    // -1.
    const Case cases[] = {
        {"no device, already shown", false, 1, 0, 0, noDevice, "", noDevice, "", 0},
        {"no device again: nothing left to count", false, 1, 0, 0, standby, "17", noDevice, "", 1},
        {"query fails while recording", true, 0, 1, 9, recording, "5", recording, "5", 0},
        {"query fails at no device", true, 0, 0, 0, noDevice, "", noDevice, "", 0},
        {"standby appears", true, 1, 0, 3, noDevice, "", standby, "", 1},
        {"standby stays", true, 1, 0, 3, standby, "", standby, "", 0},
        {"recording ends, its count goes", true, 1, 0, 99, recording, "42", standby, "", 1},
        {"recording ends, its progress goes", true, 1, 0, 99, recording, "42 幀 0:02 1 KB", standby, "", 1},
        {"recording appears, no number yet", true, 1, 1, 9, standby, "3", recording, "3", 1},
        {"frame zero", true, 1, 1, 0, recording, "", recording, "0 幀 0:00 0 KB", 0},
        {"frame number", true, 1, 7, 1234, recording, "1233", recording, "1234 幀 0:00 0 KB", 0},
        {"top bit set", true, 1, 1, 4294967295u, recording, "", recording, "4294967295 幀 0:00 0 KB", 0},
    };
    auto* window = openDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same fake window serves the whole table. A row without a device only zeroes the
        // handle, so the next row with a device can put it back without opening again.
        CaptureWindowHandle = c.device ? window->handle() : 0;
        window->results[WM_CAP_GET_STATUS] = c.answer;
        window->status.fCapturingNow = c.capturing;
        window->status.dwCurrentVideoFrame = c.frame;
        bar().setPanelText(0, c.panel0Before);
        bar().setPanelText(1, c.panel1Before);
        // Cleared after the setup and just before the tick, so that the log holds only what the
        // tick itself sends.
        fakes.clearLog();
        // The bar keeps a running total of forced repaints, so a row compares the difference, not
        // the total.
        const int repaintsBefore = bar().forcedRepaints();

        form->Timer2Timer();

        EXPECT_EQ(bar().panelText(0), c.panel0After);
        EXPECT_EQ(bar().panelText(1), c.panel1After);
        EXPECT_EQ(bar().forcedRepaints() - repaintsBefore, c.repaints);
        if (c.device) {
            // Fatal on purpose: the next lines index entry 0, which must exist.
            ASSERT_EQ(fakes.log().size(), 1u);
            EXPECT_EQ(fakes.log()[0].msg, WM_CAP_GET_STATUS);
            EXPECT_EQ(fakes.log()[0].wParam, capture::kCapStatusExSize); // the status with the file size and rate
        } else {
            EXPECT_TRUE(fakes.log().empty());
        }
    }
}

// Here the real timer runs and the event loop delivers its ticks, where the other tests call the
// handler directly. It is started before the device opens, so ticks may also come while there is
// none.
TEST_F(StatusLine, TheRunningTimerShowsStandbySoonAfterTheDeviceOpens)
{
    form->Timer2->start();
    form->Button1Click();
    EXPECT_TRUE(formtest::waitFor([&] { return bar().panelText(0) == standby; }));
}

TEST_F(StatusLine, ClosingTheDeviceOrAFailedOpenShowsNoDevice)
{
    auto* window = openDevice();
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), standby);
    form->Button11Click();
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), noDevice);
    form->Button1Click();
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), standby);
    // Set only now, so that the earlier openings connect normally. The next window created answers
    // 0 to the connect message, which makes that opening fail; the tick after it must show no
    // device although one was open before the click.
    fakes.configureNew = [](testsupport::FakeCaptureWindow& w) { w.results[WM_CAP_DRIVER_CONNECT] = 0; };
    form->Button1Click();
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), noDevice);
    (void)window;
}

// Ticks around a start: the fake begins recording when it receives the sequence message
// (or when the test says so) and counts frames as the test sets them.
class TickAndStart : public FormTest {
protected:
    testsupport::FakeCaptureWindow* window = nullptr;
    // Set to false before the start to imitate a window that accepts the sequence message but
    // reports capturing only later.
    bool startsAtOnce = true;
    void SetUp() override
    {
        FormTest::SetUp();
        window = openDevice();
        // The handler captures this and reads the flag when the message arrives, so a test can
        // still change startsAtOnce after SetUp.
        window->onMessage = [this](platform::UINT msg) {
            if (msg == WM_CAP_SEQUENCE && startsAtOnce)
                window->status.fCapturingNow = 1;
            if (msg == WM_CAP_STOP)
                window->status.fCapturingNow = 0;
        };
        // One tick brings panel 0 to standby, the state from which the tests below count their
        // ticks. If it is not reached, the fatal check keeps the test body from running.
        form->Timer2Timer();
        ASSERT_EQ(bar().panelText(0), standby);
    }
};

// The click writes recording into panel 0 itself, before a tick. The first tick thus finds that
// text already there and can write the number at once, one tick sooner than for a recording the
// form did not start.
TEST_F(TickAndStart, F1ShowsRecordingAtOnceAndTheNumberFromTheFirstTick)
{
    form->Button6Click();
    EXPECT_EQ(bar().panelText(0), recording);
    window->status.dwCurrentVideoFrame = 1;
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QStringLiteral("1 幀 0:00 0 KB"));
    window->status.dwCurrentVideoFrame = 7;
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QStringLiteral("7 幀 0:00 0 KB"));

    form->Button7Click();
    window->status.dwCurrentVideoFrame = 9; // the last frames come after the last tick
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), standby);
    EXPECT_EQ(bar().panelText(1), QString()) << "nothing stays of a recording that has ended";
}

TEST_F(TickAndStart, ARecordingThatReportsLateShowsStandbyThenTheNumberOneTickAfterRecording)
{
    startsAtOnce = false;
    form->Button6Click();
    EXPECT_EQ(bar().panelText(0), recording);
    // The window still reports no capturing, so this tick takes back the text the click had set.
    // That costs the later recording one tick: the next only restores recording, and the one after
    // it writes the 4.
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), standby);

    window->status.fCapturingNow = 1;
    window->status.dwCurrentVideoFrame = 4;
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), recording);
    EXPECT_EQ(bar().panelText(1), QString());
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QStringLiteral("4 幀 0:00 0 KB"));
}

TEST_F(TickAndStart, ARecordingStartedElsewhereShowsTheNumberOneTickLater)
{
    // No button is clicked: the status alone changes, so the form learns of the recording from the
    // tick.
    window->status.fCapturingNow = 1;
    window->status.dwCurrentVideoFrame = 12;
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(0), recording);
    EXPECT_EQ(bar().panelText(1), QString());
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QStringLiteral("12 幀 0:00 0 KB"));
}

TEST_F(TickAndStart, WhileRecordingPanelOneShowsFramesTimeSizeAndInMonitoringTheRoomLeft)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    form->Button6Click();
    window->status.dwCurrentVideoFrame = 45;
    // 3000 ms shows as 0:03 and 2048 KiB as 2.0 MB. Further down, 3723000 ms is 3723 seconds, or 1
    // hour, 2 minutes and 3 seconds, shown as 1:02:03.
    window->status.dwCurrentTimeElapsedMS = 3000;
    window->fileKiB = 2048;
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QStringLiteral("45 幀 0:03 2.0 MB"));
    // The panel must be at least as wide as its text in the bar's own font, so the progress is not
    // cut off.
    EXPECT_GE(bar().panelWidth(1), bar().fontMetrics().horizontalAdvance(bar().panelText(1)));

    form->Button7Click();
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QString()); // nothing of a recording that has ended

    edit("Edit1")->setText(folder.path());
    edit("Edit2")->setText("60");
    form->Button9Click();
    window->status.fCapturingNow = 1;
    window->status.dwCurrentTimeElapsedMS = 3723000;
    form->Timer2Timer();
    // The free space is asked off the window's thread; its answer shows at the next tick.
    ASSERT_TRUE(testsupport::waitInEventLoop(
        [&] { return capture::freeBytesWithoutWaiting(folder.path().toStdString()).has_value(); }, 10000));
    form->Timer2Timer();
    EXPECT_TRUE(bar().panelText(1).startsWith(QStringLiteral("45 幀 1:02:03 2.0 MB 磁碟可再錄 ")))
        << bar().panelText(1).toStdString();
    // Loop recording never runs out of disk: no countdown beside the span it keeps.
    form->setLoopRecording(true);
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QStringLiteral("45 幀 1:02:03 2.0 MB"));
    form->setLoopRecording(false);
    // Closing the device during monitoring leaves no progress of a recording that ended.
    form->Button11Click();
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QString());
    form->Button9Click();
}

// Reaching the time limit is the normal end of a segment, so with segment set that row expects
// only the saved text. The other early endings keep their reason in front of it, in monitoring
// too.
TEST_F(TickAndStart, ARecordingThatEndedByItselfSaysWhyUnlessASegmentReachedItsLength)
{
    struct Case {
        int id;
        bool segment;
        QString notice;
    };
    const QString saved = QStringLiteral("已儲存：/v/a.avi");
    const Case cases[] = {
        {kCapStatusRecordingSaved, false, saved},
        {kCapStatusEndedAtTimeLimit, false, QStringLiteral("已達時間限制，") + saved},
        {kCapStatusEndedAtTimeLimit, true, saved},
        {kCapStatusEndedDiskLow, true, QStringLiteral("磁碟空間低於保留量，提早結束，") + saved},
        {kCapStatusEndedWriteError, false, QStringLiteral("寫入失敗，提早結束，") + saved},
        {kCapStatusEndedFileSizeLimit, true, QStringLiteral("檔案已達大小上限，提早結束，") + saved},
        {kCapStatusEndedDeviceLost, true, QStringLiteral("裝置中斷，提早結束，") + saved},
    };
    QTemporaryDir folder;
    edit("Edit1")->setText(folder.path());
    edit("Edit2")->setText("60");
    for (const Case& c : cases) {
        if (c.segment) {
            form->Button9Click();
            form->StartNextSegment();
        } else {
            form->Button6Click();
        }
        window->statusCallback(window->handle(), c.id, "/v/a.avi");
        EXPECT_EQ(bar().panelText(2), c.notice) << c.id << " " << c.segment;
        // A second click leaves monitoring, so that the next row can begin with either kind of
        // start.
        if (c.segment)
            form->Button9Click();
        window->status.fCapturingNow = 0;
    }
}

TEST(PanelStatusBarTest, ATooLongTextIsShortenedInItsQuotedPathFirst)
{
    PanelStatusBar bar;
    const QString text = QStringLiteral("監視等待中：無法使用錄影檔：資料夾「/tmp/a/very/long/folder/name/that/does/not/fit」不存在。");
    // The width is measured from an already shortened text rather than given in pixels, so the
    // test holds for whatever font is in use. The checks fix the start, the end and the fit, not
    // the exact place of the cut.
    const int width = bar.fontMetrics().horizontalAdvance(
        QStringLiteral("監視等待中：無法使用錄影檔：資料夾「/tmp/a/ve…not/fit」不存在。"));
    const QString shown = bar.fitted(text, width);
    EXPECT_LE(bar.fontMetrics().horizontalAdvance(shown), width);
    EXPECT_TRUE(shown.contains(u'…')) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("監視等待中：無法使用錄影檔：資料夾「/tmp"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("fit」不存在。"))) << shown.toStdString();
    EXPECT_EQ(bar.fitted(QStringLiteral("短"), width), QStringLiteral("短"));
}

TEST(PanelStatusBarTest, SettingTheShownTextChangesNothingAndRepaintIsImmediate)
{
    PanelStatusBar bar;
    bar.addPanel(100, QStringLiteral("a"));
    bar.addPanel(80);
    bar.resize(425, 19);
    bar.show();
    int paints = 0;
    struct PaintCounter : QObject {
        // A local class cannot use the function's own variables, so the counter is reached through
        // a pointer.
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++*count;
            // Returning false passes the event on, so the bar still paints while being counted.
            return false;
        }
    } counter(&paints);
    // Lets the paints caused by show() happen before the filter is installed; otherwise they would
    // be counted below.
    QApplication::processEvents();
    bar.installEventFilter(&counter);

    bar.setPanelText(0, QStringLiteral("a"));
    QApplication::processEvents();
    EXPECT_EQ(paints, 0);
    bar.setPanelText(0, QStringLiteral("b"));
    EXPECT_EQ(paints, 0); // drawn later by the event loop
    QApplication::processEvents();
    EXPECT_EQ(paints, 1);
    bar.repaintNow();
    EXPECT_EQ(paints, 2); // drawn before the call returns
    EXPECT_EQ(bar.forcedRepaints(), 1);
    EXPECT_EQ(bar.panelText(0), QStringLiteral("b"));
    // The bar has two panels, so index 5 is out of range: reading it gives an empty text, and
    // writing to it neither fails nor adds a panel.
    EXPECT_EQ(bar.panelText(5), QString());
    bar.setPanelText(5, QStringLiteral("ignored"));
    EXPECT_EQ(bar.panelCount(), 2);
}

} // namespace

// The room left follows the rate the capture window measured over its recordings at these
// settings: told from the first half second of a segment on, whose own bytes (its headers,
// an H.264 key frame) say nothing yet of the codec's rate.
TEST_F(TickAndStart, TheRoomLeftFollowsTheMeasuredRateFromTheStartOfASegment)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    edit("Edit1")->setText(folder.path());
    edit("Edit2")->setText("60");
    form->Button9Click();
    window->status.fCapturingNow = 1;
    window->status.dwCurrentVideoFrame = 7;
    window->status.dwCurrentTimeElapsedMS = 500;
    window->fileKiB = 64;
    // Two ticks, because one that finds another text in panel 0 only changes it to recording, and
    // the next writes the progress. The file's own 64 KiB in 500 ms would already work out at 128
    // KiB a second, yet no room left may be shown from it.
    form->Timer2Timer();
    form->Timer2Timer();
    EXPECT_EQ(bar().panelText(1), QStringLiteral("7 幀 0:00 64 KB")) << "nothing measured yet";

    // At this rate the free bytes equal the seconds left. Even 1 MiB would last 1048576 seconds,
    // about 12 days, so the text can be expected to end in days without knowing the disk.
    window->bytesPerSecond = 1; // a byte a second lasts for days on any disk
    form->Timer2Timer();
    // The free space is asked off the window's thread; its answer shows at the next tick.
    ASSERT_TRUE(testsupport::waitInEventLoop(
        [&] { return capture::freeBytesWithoutWaiting(folder.path().toStdString()).has_value(); }, 10000));
    form->Timer2Timer();
    EXPECT_TRUE(bar().panelText(1).startsWith(QStringLiteral("7 幀 0:00 64 KB 磁碟可再錄 ")) &&
                bar().panelText(1).endsWith(QStringLiteral(" 天")))
        << bar().panelText(1).toStdString();
    form->Button9Click();
}
