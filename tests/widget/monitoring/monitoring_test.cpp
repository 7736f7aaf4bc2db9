// Monitoring on the main window, against a recording fake capture window.
#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "command_line.h"
#include "monitoring_length.h"
#include "panel_status_bar.h"
#include "platform/handle_table.h"
#include "storage/segment_journal.h"
#include "storage/segment_name.h"
#include "support/fake_capture_window.h"
#include "unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace capture;
using testsupport::FakeCaptureWindow;
using testsupport::FakeCaptureWindows;

namespace {

const QString kStart = QStringLiteral("開始監視");
const QString kStop = QStringLiteral("停止監視");
constexpr int kWaitMs = 10000; // generous: the machine may be busy

// Watches for modal message boxes while the test runs and hands each one to `onBox`,
// which says whether to close it now (OK) or to ask again on the next poll. A box left
// open longer than kWaitMs is closed anyway, so a failing test cannot hang.
class ModalBoxDriver {
public:
    using Handler = std::function<bool(QMessageBox*)>;

    explicit ModalBoxDriver(Handler onBox) : onBox_(std::move(onBox))
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (box != current_) {
                current_ = box;
                openFor_.start();
                texts.push_back(box->text());
            }
            const bool overdue = openFor_.elapsed() > kWaitMs;
            if (overdue)
                ADD_FAILURE() << "a message box stayed open: " << box->text().toStdString();
            if (overdue || onBox_(box))
                box->button(QMessageBox::Ok)->click();
        });
        poll_.start(10);
    }

    std::vector<QString> texts; // one entry per box seen

private:
    Handler onBox_;
    QTimer poll_;
    QElapsedTimer openFor_;
    QMessageBox* current_ = nullptr;
};

struct Controls {
    QPushButton* Button9;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLabel* Label4;
    QWidget* Panel1;
};
Controls controlsOf(const TForm1& f)
{
    return {f.findChild<QPushButton*>("Button9"), f.findChild<QLineEdit*>("Edit1"),
            f.findChild<QLineEdit*>("Edit2"), f.findChild<QLabel*>("Label4"),
            f.findChild<QWidget*>("Panel1")};
}

class Monitoring : public ::testing::Test {
protected:
    FakeCaptureWindows fakes;
    TForm1 form;
    Controls ui = controlsOf(form);
    FakeCaptureWindow* window = nullptr;
    QTime now{9, 5, 7};
    storage::ScopedSegmentClock clock{[this] { return now; }};
    QTemporaryDir dir;
    int timer1Ticks = 0;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.Timer2->stop(); // the status line's polls would mix into the message log
        QObject::connect(form.Timer1, &QTimer::timeout, [this] { ++timer1Ticks; });
        CaptureWindowHandle = capCreateCaptureWindowA("fake", 0, 0, 0, 320, 240,
                                                      platform::handleOf(ui.Panel1), 0);
        ASSERT_NE(CaptureWindowHandle, 0u);
        window = fakes.last();
        ui.Edit1->setText(dir.path());
        fakes.clearLog();
    }

    void TearDown() override { CaptureWindowHandle = 0; }

    std::vector<UINT> messages() const { return fakes.messageNumbers(); }

    bool waitForTicks(int count)
    {
        const int until = timer1Ticks + count;
        return QTest::qWaitFor([&] { return timer1Ticks >= until; }, kWaitMs);
    }

    void switchOn()
    {
        QTest::mouseClick(ui.Button9, Qt::LeftButton);
        ASSERT_EQ(ui.Button9->text(), kStop);
        fakes.clearLog();
    }
    // On, with the test ticking Timer1 itself.
    void switchOnQuietly()
    {
        switchOn();
        form.Timer1->stop();
    }
};

TEST(MonitoringAtStart, IsOffWithTheHomeCaptureFolder)
{
    TForm1 fresh;
    const Controls c = controlsOf(fresh);
    EXPECT_EQ(c.Button9->text(), kStart);
    EXPECT_FALSE(fresh.Timer1->isActive());
    EXPECT_EQ(fresh.Timer1->interval(), 100);
    EXPECT_EQ(c.Edit1->text(), storage::initialMonitoringFolder());
    EXPECT_EQ(c.Label4->text(), "/");
}

TEST_F(Monitoring, SwitchingOnSendsTheSetupBackWithTheLimitThenStartsTheTimer)
{
    window->setup.dwRequestMicroSecPerFrame = 66666;
    window->setup.fYield = 1;
    window->setup.vKeyAbort = 115;
    window->setup.wTimeLimit = 7;
    bool timerOnAtSetSetup = true;
    window->onMessage = [&](UINT msg) {
        if (msg == WM_CAP_SET_SEQUENCE_SETUP)
            timerOnAtSetSetup = form.Timer1->isActive();
    };
    QTest::mouseClick(ui.Button9, Qt::LeftButton);

    // The first query decides whether to ask the user's confirmation.
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_GET_SEQUENCE_SETUP, WM_CAP_GET_SEQUENCE_SETUP,
                                             WM_CAP_SET_SEQUENCE_SETUP}));
    EXPECT_EQ(fakes.log()[1].wParam, 96u);
    EXPECT_EQ(fakes.log()[1].lParam, reinterpret_cast<platform::LPARAM>(&form.CaptureSetup));
    ASSERT_TRUE(fakes.log()[2].setupSent);
    const CAPTUREPARMS& sent = *fakes.log()[2].setupSent;
    EXPECT_EQ(sent.wTimeLimit, 300u);
    EXPECT_EQ(sent.fLimitEnabled, 1u);
    // Everything else goes back as the capture window gave it.
    EXPECT_EQ(sent.dwRequestMicroSecPerFrame, 66666u);
    EXPECT_EQ(sent.fYield, 1u);
    EXPECT_EQ(sent.vKeyAbort, 115u);
    EXPECT_EQ(form.CaptureSetup.wTimeLimit, 300u);
    EXPECT_FALSE(timerOnAtSetSetup);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(ui.Button9->text(), kStop);
}

TEST_F(Monitoring, SwitchingOffStopsTheTimerFirstThenTheCapture)
{
    switchOn();
    bool timerOnAtStop = true;
    QString captionAtStop;
    window->onMessage = [&](UINT msg) {
        if (msg == WM_CAP_STOP) {
            timerOnAtStop = form.Timer1->isActive();
            captionAtStop = ui.Button9->text();
        }
    };
    QTest::mouseClick(ui.Button9, Qt::LeftButton);

    // The window then gets back the settings it had before monitoring.
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_STOP, WM_CAP_GET_SEQUENCE_SETUP, WM_CAP_SET_SEQUENCE_SETUP}));
    EXPECT_EQ(window->setup.fLimitEnabled, 0u);
    EXPECT_FALSE(timerOnAtStop);
    EXPECT_EQ(captionAtStop, kStop);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(ui.Button9->text(), kStart);
}

TEST_F(Monitoring, LengthTextsThatConvert)
{
    struct Case {
        const char* text;
        std::uint32_t limit;
    };
    const Case cases[] = {{"300", 300}, {" 300", 300}, {"$10", 16}, {"x1f", 31}, {"2147483647", 2147483647u}};
    for (const auto& c : cases) {
        ui.Button9->setText(kStart);
        form.Timer1->stop();
        ui.Edit2->setText(c.text);
        window->setup.fMakeUserHitOKToCapture = 0;
        fakes.clearLog();
        form.Button9Click();
        ASSERT_EQ(fakes.log().size(), 3u) << c.text; // the confirmation question reads the setup first
        EXPECT_EQ(fakes.log()[2].setupSent->wTimeLimit, c.limit) << c.text;
        EXPECT_EQ(ui.Button9->text(), kStop) << c.text;
    }
}

// The command line's --length is read by the box's rule and refused in the box's words.
TEST(MonitoringLength, TheCommandLineReadsItAsTheBoxDoes)
{
    const QString folder = QDir::tempPath();
    const auto parse = [&](const QString& text) {
        return app::parseCommandLine({"recorder", "--headless", "--monitor", folder, "--length", text});
    };
    for (const auto& [text, seconds] : {std::pair{"$10", 16}, {" 300", 300}, {"x1f", 31}, {"2147483647", 2147483647}}) {
        const app::CommandLine line = parse(text);
        EXPECT_EQ(line.outcome, app::CommandLine::Outcome::Run) << text << line.text.toStdString();
        EXPECT_EQ(line.options.lengthSeconds, seconds) << text;
    }
    for (const char* text : {"0", "-1", "abc", "2.5", "2147483648"}) {
        const app::CommandLine line = parse(text);
        EXPECT_EQ(line.outcome, app::CommandLine::Outcome::Error) << text;
        EXPECT_TRUE(line.text.contains(app::monitoringLengthProblem(text))) << line.text.toStdString();
    }
}

// A length that would record one endless file (0), or none at all, never starts monitoring;
// the status bar says why, and no box opens.
TEST_F(Monitoring, LengthTextsThatFailLeaveMonitoringOffWithoutABox)
{
    window->setup.wTimeLimit = 42;
    for (const char* text : {"300 ", "", "abc", "2147483648", "3oo", "0", "-1"}) {
        ui.Edit2->setText(text);
        fakes.clearLog();
        ModalBoxDriver boxes([](QMessageBox*) { return true; });
        form.Button9Click();

        EXPECT_TRUE(boxes.texts.empty()) << text;
        EXPECT_EQ(form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2),
                  QStringLiteral("監視未開始：長度「%1」不是正整數秒數。").arg(text));
        EXPECT_EQ(window->setup.wTimeLimit, 42u) << text;
        EXPECT_FALSE(form.Timer1->isActive()) << text;
        EXPECT_EQ(ui.Button9->text(), kStart) << text;
    }
}

// The length in force when monitoring started holds for a window made later (設定格式, or
// 開啟設備 after the device was closed), and a segment never asks for a confirmation.
TEST_F(Monitoring, EveryWindowRecordsSegmentsOfTheLengthWithoutAConfirmation)
{
    ui.Edit2->setText("3");
    switchOnQuietly();
    ui.Edit2->setText("9"); // read once, at the start
    form.Button11Click();   // the device closed: monitoring waits for a window
    form.Button1Click();    // and takes the next one opened
    FakeCaptureWindow* later = fakes.last();
    ASSERT_NE(later, window);
    later->setup.fMakeUserHitOKToCapture = 1;
    later->setup.vKeyAbort = 115;
    fakes.clearLog();
    form.Timer1Timer();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_GET_STATUS, WM_CAP_GET_SEQUENCE_SETUP, WM_CAP_SET_SEQUENCE_SETUP,
                                             WM_CAP_FILE_SET_CAPTURE_FILEA, WM_CAP_SEQUENCE}));
    EXPECT_EQ(later->setup.wTimeLimit, 3u);
    EXPECT_EQ(later->setup.fLimitEnabled, 1u);
    EXPECT_EQ(later->setup.fMakeUserHitOKToCapture, 0u);
    EXPECT_EQ(later->setup.vKeyAbort, 115u);
}

TEST_F(Monitoring, EscSwitchesOffOnlyWhileOn)
{
    ui.Edit1->setFocus();
    QTest::keyClick(ui.Edit1, Qt::Key_Escape);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(ui.Button9->text(), kStart);

    switchOn();
    for (char key : {'a', '\r', '\x1a', '\x1c'}) {
        form.FormKeyPress(key);
        EXPECT_TRUE(messages().empty()) << int(key);
    }
    const QString folder = ui.Edit1->text();
    QTest::keyClick(ui.Edit1, Qt::Key_Escape);
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_STOP, WM_CAP_GET_SEQUENCE_SETUP, WM_CAP_SET_SEQUENCE_SETUP}));
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(ui.Button9->text(), kStart);
    EXPECT_EQ(ui.Edit1->text(), folder);

    char esc = 27;
    form.FormKeyPress(esc);
    EXPECT_EQ(esc, 27);
    EXPECT_EQ(messages().size(), 3u); // nothing more while off
}

TEST_F(Monitoring, ATickWhileRecordingOrWithoutStatusDoesNothingElse)
{
    switchOnQuietly();
    window->status.fCapturingNow = 1;
    form.Timer1Timer();
    EXPECT_EQ(messages(), std::vector<UINT>{WM_CAP_GET_STATUS});
    EXPECT_EQ(fakes.log()[0].wParam, 76u);

    window->status.fCapturingNow = 0;
    window->results[WM_CAP_GET_STATUS] = 0; // the query fails
    form.Timer1Timer();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_GET_STATUS, WM_CAP_GET_STATUS}));
    EXPECT_EQ(ui.Label4->text(), "/");
}

TEST_F(Monitoring, AnIdleTickStartsASegmentAndTurnsTheBusySign)
{
    switchOnQuietly();
    form.Timer1Timer();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_GET_STATUS, WM_CAP_GET_SEQUENCE_SETUP,
                                             WM_CAP_FILE_SET_CAPTURE_FILEA, WM_CAP_SEQUENCE}));
    EXPECT_EQ(fakes.fileNamesSent(), std::vector<std::string>{(dir.path() + "/090507.avi").toStdString()});
    EXPECT_EQ(ui.Label4->text(), "\\");
    EXPECT_TRUE(ui.Label4->isHidden());

    now = QTime(9, 5, 8);
    form.Timer1Timer();
    EXPECT_EQ(ui.Label4->text(), "/");
    // capCaptureSequence failing shows nothing; the next tick just tries again.
    ModalBoxDriver boxes([](QMessageBox*) { return true; });
    window->results[WM_CAP_SEQUENCE] = 0;
    now = QTime(9, 5, 9);
    form.Timer1Timer();
    form.Timer1Timer();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(ui.Label4->text(), "/");
    EXPECT_EQ(fakes.fileNamesSent().size(), 4u);
}

TEST_F(Monitoring, F4EndsOnlyTheRunningSegment)
{
    window->status.fCapturingNow = 1; // a segment records
    switchOn();
    QTest::keyClick(ui.Edit1, Qt::Key_F4);
    const auto sent = messages();
    EXPECT_NE(std::find(sent.begin(), sent.end(), WM_CAP_STOP), sent.end());
    EXPECT_EQ(ui.Button9->text(), kStop);
    EXPECT_TRUE(form.Timer1->isActive());

    window->status.fCapturingNow = 0; // the segment has ended
    now = QTime(9, 5, 8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fakes.fileNamesSent().empty(); }, kWaitMs));
    EXPECT_EQ(fakes.fileNamesSent(), std::vector<std::string>{(dir.path() + "/090508.avi").toStdString()});
}

TEST_F(Monitoring, SegmentNamesFollowTheFolderTakenAtTheStartAndTheClock)
{
    const QString d = dir.path();
    struct Case {
        QString folder;
        QTime time;
        QString expected;
    };
    // Far beyond 128 bytes, in parts a file system takes.
    const QString longFolder = d + "/" + QString(60, u'長') + "/" + QString(60, u'長');
    ASSERT_TRUE(QDir().mkpath(longFolder));
    const Case cases[] = {
        {d, QTime(0, 0, 0), d + "/000000.avi"},
        {d + "/", QTime(12, 0, 0), d + "/120000.avi"},
        {"  " + d + " \t", QTime(23, 59, 59), d + "/235959.avi"}, // pasted with blanks around it
        {"~", QTime(9, 5, 7), QDir::homePath() + "/090507.avi"},
        {"~/", QTime(9, 5, 7), QDir::homePath() + "/090507.avi"},
        {longFolder, QTime(1, 2, 3), longFolder + "/010203.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        ui.Edit1->setText(c.folder);
        switchOnQuietly();
        ui.Edit1->setText(d + "/half-typ"); // taken at the start: edits apply to the next monitoring
        now = c.time;
        fakes.clearLog();
        form.Timer1Timer();
        EXPECT_EQ(fakes.fileNamesSent(), std::vector<std::string>{c.expected.toStdString()});
        form.stopMonitoring();
    }
}

// What would make monitoring useless is said before the user is asked to confirm it; a
// missing folder inside the home folder is made, as the default one is, and said.
TEST_F(Monitoring, TheFolderIsCheckedBeforeTheQuestionAndAMissingOneAtHomeIsMade)
{
    window->setup.fMakeUserHitOKToCapture = 1;
    struct Case {
        QString folder;
        QString notice;
    };
    QFile file(dir.path() + "/a-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const Case refused[] = {
        {"", QStringLiteral("監視未開始：請輸入監視存檔目錄")},
        {"   ", QStringLiteral("監視未開始：請輸入監視存檔目錄")},
        {"capture", QStringLiteral("監視未開始：監視存檔目錄「capture」須以 / 或 ~ 開頭")},
        {dir.path() + "/a-file", QStringLiteral("監視未開始：監視存檔目錄「%1/a-file」不是資料夾").arg(dir.path())},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.folder.toStdString());
        ui.Edit1->setText(c.folder);
        ModalBoxDriver boxes([](QMessageBox* box) {
            box->reject();
            return false;
        });
        form.Button9Click();
        EXPECT_TRUE(boxes.texts.empty()) << "no question for what cannot start";
        EXPECT_EQ(ui.Button9->text(), kStart);
        EXPECT_EQ(form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2), c.notice);
    }

    window->setup.fMakeUserHitOKToCapture = 0;
    QTemporaryDir home;
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    ui.Edit1->setText("~/doors/front");
    form.Button9Click();
    qputenv("HOME", realHome);
    EXPECT_EQ(ui.Button9->text(), kStop);
    EXPECT_TRUE(QFileInfo(home.path() + "/doors/front").isDir());
    EXPECT_TRUE(form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2).contains(
        QStringLiteral("已建立監視存檔目錄「%1/doors/front」").arg(home.path())));
}

// Monitoring follows one capture window: 開啟設備 while it runs makes a window that shows the
// picture, but the segments, their status and F4 stay with the window that records them.
TEST_F(Monitoring, OpeningTheDeviceAgainLeavesTheSegmentsInTheirWindow)
{
    switchOnQuietly();
    form.Timer1Timer();
    window->status.fCapturingNow = 1; // the segment records
    form.Button1Click();
    FakeCaptureWindow* second = fakes.last();
    ASSERT_NE(second, window);
    ASSERT_EQ(CaptureWindowHandle, second->handle());
    fakes.clearLog();
    form.Timer1Timer();
    form.Button7Click(); // F4
    form.Timer1Timer();
    for (const auto& message : fakes.log())
        EXPECT_EQ(message.window, window->handle()) << message.msg;
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_GET_STATUS, WM_CAP_STOP, WM_CAP_GET_STATUS}));

    window->status.fCapturingNow = 0; // the segment has ended: the next goes to the same window
    fakes.clearLog();
    form.Timer1Timer();
    ASSERT_FALSE(fakes.fileNamesSent().empty());
    EXPECT_EQ(fakes.log().back().window, window->handle());
}

// F1 while monitoring runs records nothing beside it, and says why.
TEST_F(Monitoring, F1WhileMonitoringSaysWhyNothingStarted)
{
    switchOnQuietly();
    fakes.clearLog();
    form.Button6Click();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2),
              QStringLiteral("請先停止監視再錄影"));
}

// A segment that ended early stays readable beside what monitoring says next, until the
// next segment ends.
TEST_F(Monitoring, AnEarlyEndStaysBesideTheNextNoticesUntilTheNextSegmentEnds)
{
    form.watchCaptureWindow();
    switchOnQuietly();
    form.Timer1Timer(); // a segment records
    auto notice = [&] { return form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2); };
    const std::string file = (dir.path() + "/090507.avi").toStdString();
    window->statusCallback(window->handle(), kCapStatusEndedDiskLow, file.c_str());
    const QString early = QStringLiteral("磁碟空間低於保留量，提早結束，已儲存：") + QString::fromStdString(file);
    EXPECT_EQ(notice(), early);
    window->results[WM_CAP_FILE_SET_CAPTURE_FILEA] = 0;
    window->refusalText = "磁碟空間不足";
    form.Timer1Timer();
    EXPECT_EQ(notice(), QStringLiteral("監視等待中：磁碟空間不足　") + early);
    window->statusCallback(window->handle(), kCapStatusRecordingStarted, "/x/090600.avi");
    EXPECT_EQ(notice(), QStringLiteral("錄影中：/x/090600.avi　") + early);
    window->statusCallback(window->handle(), kCapStatusEndedAtTimeLimit, "/x/090600.avi");
    EXPECT_EQ(notice(), QStringLiteral("已儲存：/x/090600.avi"));
}

TEST_F(Monitoring, ATakenNameIsNeverRecordedOver)
{
    const QString earlier = dir.path() + "/090507.avi";
    {
        QFile existing(earlier);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("an earlier recording");
    }
    window->onMessage = [&](UINT msg) { // the capture window makes the file it is given
        if (msg == WM_CAP_FILE_SET_CAPTURE_FILEA) {
            QFile made(QString::fromStdString(fakes.log().back().text));
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        }
    };
    switchOnQuietly();
    form.Timer1Timer();
    form.Timer1Timer(); // two segments in the same second
    EXPECT_EQ(fakes.fileNamesSent(), (std::vector<std::string>{(dir.path() + "/090507-1.avi").toStdString(),
                                                               (dir.path() + "/090507-2.avi").toStdString()}));
    QFile kept(earlier);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "an earlier recording");
}

// A folder that is missing (or a disk below the reserve) must not trap the user behind a
// box that comes back after every close: no box, the reason in the status bar, a try at
// every tick, and the stop button and Esc always answer.
TEST_F(Monitoring, ARefusedNameOpensNoBoxShowsWhyAndTriesAgainAtEveryTick)
{
    form.watchCaptureWindow();
    window->results[WM_CAP_FILE_SET_CAPTURE_FILEA] = 0;
    window->refusalText = "資料夾「/nowhere」不存在";
    int boxes = 0;
    ModalBoxDriver driver([&](QMessageBox*) {
        ++boxes;
        return true;
    });
    switchOn();
    ASSERT_TRUE(waitForTicks(5));
    EXPECT_EQ(boxes, 0);
    EXPECT_GE(fakes.fileNamesSent().size(), 4u);
    const QString notice = form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2);
    EXPECT_EQ(notice, QStringLiteral("監視等待中：資料夾「/nowhere」不存在"));
    for (UINT msg : messages())
        EXPECT_NE(msg, WM_CAP_SEQUENCE);

    // The folder is back: the next tick starts a segment, and the notice follows it.
    window->results[WM_CAP_FILE_SET_CAPTURE_FILEA] = 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages().empty() && messages().back() == WM_CAP_SEQUENCE; }, kWaitMs));
    window->statusCallback(window->handle(), kCapStatusRecordingStarted, "/folder/090507.avi");
    EXPECT_EQ(form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2),
              QStringLiteral("錄影中：/folder/090507.avi"));

    QTest::keyClick(ui.Edit1, Qt::Key_Escape);
    EXPECT_EQ(ui.Button9->text(), kStart);
    EXPECT_FALSE(form.Timer1->isActive());
}

namespace {
int waitLines = 0;
QtMessageHandler previousHandler = nullptr;
void countWaitLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QStringLiteral("monitoring waits:")))
        ++waitLines;
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

// Each try asks for the name of its second, and a refusal names it: the log still says a
// refusal once per streak, and again only when the reason changes.
TEST_F(Monitoring, ARefusalOfEachNewNameIsLoggedOncePerStreak)
{
    form.watchCaptureWindow();
    window->results[WM_CAP_FILE_SET_CAPTURE_FILEA] = 0;
    window->refusalText = "無法使用錄影檔：沒有寫入「/ro」或「%s」的權限。";
    waitLines = 0;
    previousHandler = qInstallMessageHandler(countWaitLines);
    switchOn(); // its own ticks wait for the event loop; the ones below come a second apart
    for (int second = 0; second < 5; ++second) {
        now = now.addSecs(1);
        form.Timer1Timer();
    }
    const int sameReason = waitLines;
    window->refusalText = "無法使用錄影檔：資料夾「%s」不存在。";
    for (int second = 0; second < 3; ++second) {
        now = now.addSecs(1);
        form.Timer1Timer();
    }
    qInstallMessageHandler(previousHandler);
    EXPECT_EQ(sameReason, 1);
    EXPECT_EQ(waitLines, 2);
    EXPECT_EQ(form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2),
              QStringLiteral("監視等待中：無法使用錄影檔：資料夾「") + dir.path() + QStringLiteral("/090515.avi」不存在。"));
}

TEST_F(Monitoring, LoopRecordingPutsSegmentsInDayFoldersNeverThroughALink)
{
    form.watchCaptureWindow();
    form.setLoopRecording(true);
    EXPECT_TRUE(form.findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->isChecked());
    const QString day = dir.path() + "/" + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    switchOnQuietly();
    form.Timer1Timer();
    EXPECT_EQ(fakes.fileNamesSent(), std::vector<std::string>{(day + "/090507.avi").toStdString()});
    EXPECT_TRUE(QFileInfo(day).isDir());
    EXPECT_TRUE(QFileInfo(dir.path() + "/.recorder-segments").isFile());

    // Once a segment is saved, the status bar says from when the kept segments go. The file
    // carries the mark the index gave it (the recorder puts it in the header).
    {
        QFile index(dir.path() + "/.recorder-segments");
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        const storage::IndexText text = storage::parseIndex(index.readAll().toStdString());
        ASSERT_TRUE(text.token);
        ASSERT_EQ(text.pending.size(), 1u);
        const auto chunk = capture::segmentMarkChunk({*text.token, *text.pending.begin()});
        QByteArray head("RIFF\0\0\0\0AVI LIST", 16);
        const std::uint32_t hdrl = 4 + 8 + 56 + std::uint32_t(chunk.size());
        head.append(reinterpret_cast<const char*>(&hdrl), 4);
        head.append("hdrlavih", 8);
        const std::uint32_t avih = 56;
        head.append(reinterpret_cast<const char*>(&avih), 4);
        head.append(QByteArray(56, '\0'));
        head.append(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size()));
        QFile made(day + "/090507.avi");
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write(head);
    }
    window->statusCallback(window->handle(), kCapStatusRecordingStarted, (day + "/090507.avi").toUtf8().constData());
    window->statusCallback(window->handle(), kCapStatusRecordingSaved, (day + "/090507.avi").toUtf8().constData());
    window->statusCallback(window->handle(), kCapStatusRecordingStarted, (day + "/090508.avi").toUtf8().constData());
    const QString started = form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2);
    EXPECT_TRUE(started.startsWith(QStringLiteral("循環錄影"))
                && started.contains(QStringLiteral("自 ") + QFileInfo(day).fileName() + " 09:05:07 起"))
        << started.toStdString();
    EXPECT_TRUE(started.endsWith(QStringLiteral("錄影中：") + day + "/090508.avi")) << started.toStdString();

    // The day folder's name taken by a link (to a folder elsewhere): nothing is made where the
    // link points; the segments go into a day folder of the program's own beside it.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(day).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), day));
    fakes.clearLog();
    form.Timer1Timer();
    EXPECT_EQ(fakes.fileNamesSent(), std::vector<std::string>{(day + "-1/090507.avi").toStdString()});
    EXPECT_TRUE(QFileInfo(day).isSymLink());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    const QString notice = form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2);
    EXPECT_TRUE(notice.contains(QStringLiteral("片段改存入「") + day + QStringLiteral("-1」"))) << notice.toStdString();

    // Off again: segments go straight into the folder, and no index is made in a new one.
    form.setLoopRecording(false);
    QTemporaryDir plain;
    ui.Edit1->setText(plain.path());
    form.stopMonitoring(); // the folder is taken when monitoring starts
    switchOnQuietly();
    fakes.clearLog();
    form.Timer1Timer();
    EXPECT_EQ(fakes.fileNamesSent(), std::vector<std::string>{(plain.path() + "/090507.avi").toStdString()});
    EXPECT_FALSE(QFileInfo::exists(plain.path() + "/.recorder-segments"));
}

TEST_F(Monitoring, TicksDuringASlowSegmentStartDoNotStartAnother)
{
    // A capture window may run an event loop while it starts a recording (a confirmation
    // box, a slow device); ticks that loop delivers must not start further segments.
    bool nested = false;
    window->onMessage = [&](UINT msg) {
        if (msg == WM_CAP_SEQUENCE && !nested) {
            nested = true;
            form.Timer1Timer();
            form.Timer1Timer();
        }
    };
    switchOnQuietly();
    form.Timer1Timer();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_CAP_GET_STATUS, WM_CAP_GET_SEQUENCE_SETUP,
                                             WM_CAP_FILE_SET_CAPTURE_FILEA, WM_CAP_SEQUENCE}));
}

TEST_F(Monitoring, WithNoDeviceItWaitsAndSaysSo)
{
    CaptureWindowHandle = 0;
    ModalBoxDriver boxes([](QMessageBox*) { return true; });
    QTest::mouseClick(ui.Button9, Qt::LeftButton);
    EXPECT_EQ(ui.Button9->text(), kStop);
    EXPECT_TRUE(form.Timer1->isActive());

    ASSERT_TRUE(waitForTicks(3));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(form.findChild<PanelStatusBar*>(QStringLiteral("StatusBar1"))->panelText(2),
              QStringLiteral("監視等待中：尚未開啟設備"));
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
