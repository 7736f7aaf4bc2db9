// The settings command on the main window: what it reads, what the dialog opens with, and
// what it sends back for each way of closing the dialog.
#include "support/form_fixture.h"
#include "support/child_control.h"
#include "support/modal_driver.h"
#include "unit2.h"
#include "up_down.h"

#include "capture/capture_messages.h"

#include <QCheckBox>
#include <QPointer>
#include <QTest>

#include <cstring>

using namespace capture;
using Messages = std::vector<platform::UINT>;

namespace {

using testsupport::ctl;

// Compares byte for byte, so a change in a field that no test names still counts as a difference.
bool sameRecord(const CAPTUREPARMS& a, const CAPTUREPARMS& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A test adjusts `reported` or the fake window, runs the command through openDialog and then reads
// the message log. After editing `reported` it must assign it to window->setup again, because
// SetUp handed over a copy.
class SettingsCommand : public formtest::FormTest {
protected:
    testsupport::FakeCaptureWindow* window = nullptr;
    // Zeroed, so the fields SetUp does not name start at 0, the five check box flags among them,
    // and those boxes open unticked.
    CAPTUREPARMS reported{};

    void SetUp() override
    {
        FormTest::SetUp();
        window = openDevice();
        // A null window ends SetUp here, before its setup is written below.
        ASSERT_NE(window, nullptr);
        // 1000000 / 66666 is about 15.0002, so the rate box opens with 15.
        reported.dwRequestMicroSecPerFrame = 66666;
        reported.wNumVideoRequested = 10;
        reported.wTimeLimit = 30;
        reported.vKeyAbort = 27;
        reported.fYield = 1;
        reported.dwIndexSize = 34952;
        reported.AVStreamMaster = 1;
        window->setup = reported;
    }

    // Clicks Button10 and runs `act` on the dialog once it shows; false when none showed.
    bool openDialog(const std::function<void(TForm2&)>& act)
    {
        bool shown = false;
        // The watch must exist before the click: Button10Click does not return until the dialog
        // has closed, so `act` runs inside that call and has to close the dialog itself.
        auto watch = testsupport::ModalWatch::forWidget<TForm2>([&](TForm2& dialog) {
            shown = true;
            act(dialog);
        });
        form->Button10Click();
        return shown;
    }

    // The record sent back, if any.
    std::optional<CAPTUREPARMS> sentSetup() const
    {
        // Finds the first such message in the log. A test that runs the command in a loop must
        // clear the log each round, or it would get the record of an earlier one.
        for (const auto& m : fakes.log())
            if (m.msg == WM_CAP_SET_SEQUENCE_SETUP)
                return m.setupSent;
        return std::nullopt;
    }
};

TEST_F(SettingsCommand, WithoutACaptureWindowNothingOpensAndNothingIsSent)
{
    CaptureWindowHandle = 0;
    fakes.clearLog();
    // The reject matters if a dialog does show: without it the modal loop would keep the test
    // waiting.
    EXPECT_FALSE(openDialog([](TForm2& d) { d.reject(); }));
    EXPECT_TRUE(fakes.log().empty());
    EXPECT_EQ(Form2, nullptr);
}

TEST_F(SettingsCommand, ARefusedSetupOpensNothing)
{
    window->results[WM_CAP_GET_SEQUENCE_SETUP] = 0;
    EXPECT_FALSE(openDialog([](TForm2& d) { d.reject(); }));
    // The log is not cleared in this test, so the exact list also relies on SetUp leaving no
    // messages behind.
    EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_SEQUENCE_SETUP}));
}

TEST_F(SettingsCommand, AZeroIntervalReportsDivisionByZeroAndOpensNothing)
{
    // The rate is 1000000 divided by the interval, so an interval of 0 has no rate to show.
    reported.dwRequestMicroSecPerFrame = 0;
    window->setup = reported;
    QString report;
    // Prepared before the click, because the report is modal and holds up Button10Click until it
    // is answered.
    auto answer = testsupport::answerErrorReport(&report);
    EXPECT_FALSE(openDialog([](TForm2& d) { d.reject(); }));
    EXPECT_EQ(report, QString("Division by zero."));
    EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_SEQUENCE_SETUP}));
    EXPECT_EQ(Form2, nullptr);
}

// The dialog shows the nearest whole rate; OK keeps the interval while the rate box still
// shows what it opened with, so opening and confirming changes nothing.
TEST_F(SettingsCommand, OpensWithTheNearestRateAndOkKeepsTheIntervalWhileTheRateIsUnchanged)
{
    // `stored` is the interval expected back, and 0 marks the row that has to be cancelled. The
    // 2000000 row tells keeping from recomputing: it shows 1, and a rate of 1 turned back into an
    // interval would give 1000000.
    const struct {
        std::uint32_t interval;
        const char* rate;
        std::uint32_t stored;
    } cases[] = {
        {40000, "25", 40000}, // a whole rate: unchanged
        {33333, "30", 33333},
        {33334, "30", 33334}, // just below 30 frames per second
        {66667, "15", 66667}, // the default: 15, not 14
        {34482, "29", 34482},
        {2000000, "1", 2000000}, // half a frame per second rounds up to 1
        {3000000, "0", 0},       // below that: the rate 0 cannot be confirmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        reported.dwRequestMicroSecPerFrame = c.interval;
        window->setup = reported;
        fakes.clearLog();
        QString shown;
        // The text is copied out while the dialog is open, since the dialog is freed once closed.
        ASSERT_TRUE(openDialog([&](TForm2& d) {
            shown = ctl<QLineEdit>(d, "Edit1")->text();
            if (c.stored == 0)
                d.reject();
            else
                ctl<QPushButton>(d, "BitBtn1")->click();
        }));
        EXPECT_EQ(shown, c.rate);
        if (c.stored == 0) {
            EXPECT_FALSE(sentSetup());
        } else {
            ASSERT_TRUE(sentSetup());
            EXPECT_EQ(sentSetup()->dwRequestMicroSecPerFrame, c.stored);
        }
    }
}

TEST_F(SettingsCommand, OpensWithTheReportedNumbers)
{
    reported.wNumVideoRequested = 5;
    reported.wTimeLimit = 36000; // beyond the up-down's 16 bits: the box keeps it whole
    reported.vKeyAbort = 115;
    window->setup = reported;
    QStringList texts;
    ASSERT_TRUE(openDialog([&](TForm2& d) {
        for (const char* box : {"Edit1", "Edit2", "Edit3", "Edit4"})
            texts << ctl<QLineEdit>(d, box)->text();
        ctl<QPushButton>(d, "BitBtn1")->click();
    }));
    EXPECT_EQ(texts, (QStringList{"15", "5", "36000", "115"}));
    ASSERT_TRUE(sentSetup());
    // The number comes from the box's text; the up-down's 16-bit position would have given 36000 -
    // 65536 = -29536.
    EXPECT_EQ(sentSetup()->wTimeLimit, 36000u);
}

TEST_F(SettingsCommand, OnlyAFlagOfExactlyOneTicksItsBoxAndOkWritesZeroOrOne)
{
    // The pointer to member ties each box to its field, so one loop body serves the five pairs.
    const struct {
        const char* box;
        std::uint32_t CAPTUREPARMS::*field;
    } flags[] = {
        {"CheckBox1", &CAPTUREPARMS::fLimitEnabled},
        {"CheckBox2", &CAPTUREPARMS::fMakeUserHitOKToCapture},
        {"CheckBox3", &CAPTUREPARMS::fAbortLeftMouse},
        {"CheckBox4", &CAPTUREPARMS::fAbortRightMouse},
        {"CheckBox5", &CAPTUREPARMS::fStepCaptureAt2x},
    };
    for (const auto& flag : flags) {
        for (std::uint32_t value : {0u, 1u, 2u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(flag.box) + " " + std::to_string(value));
            // Starts from `reported` each round, so one flag at a time is varied.
            CAPTUREPARMS setup = reported;
            setup.*flag.field = value;
            window->setup = setup;
            fakes.clearLog();
            bool ticked = false;
            ASSERT_TRUE(openDialog([&](TForm2& d) {
                ticked = ctl<QCheckBox>(d, flag.box)->isChecked();
                ctl<QPushButton>(d, "BitBtn1")->click();
            }));
            EXPECT_EQ(ticked, value == 1);
            ASSERT_TRUE(sentSetup());
            // A flag of 2 opens unticked and goes back as 0, so confirming does not preserve
            // values other than 0 and 1.
            EXPECT_EQ(sentSetup().value().*flag.field, value == 1 ? 1u : 0u);
        }
    }
}

TEST_F(SettingsCommand, CancelEscAndTheCloseBoxSendNothing)
{
    const std::function<void(TForm2&)> closers[] = {
        [](TForm2& d) { ctl<QPushButton>(d, "BitBtn2")->click(); },
        [](TForm2& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](TForm2& d) { d.close(); },
    };
    for (const auto& closeIt : closers) {
        fakes.clearLog();
        ASSERT_TRUE(openDialog([&](TForm2& d) {
            // Both edits differ from the reported 10 and 0, so a cancelled dialog that still wrote
            // its values would show in the record compared below.
            ctl<QLineEdit>(d, "Edit2")->setText("3");
            ctl<QCheckBox>(d, "CheckBox5")->setChecked(true);
            closeIt(d);
        }));
        EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_SEQUENCE_SETUP}));
        EXPECT_TRUE(sameRecord(form->CaptureSetup, reported));
    }
}

TEST_F(SettingsCommand, AnInvalidBoxKeepsTheDialogOpenAndSendsNothing)
{
    bool stillOpen = false;
    QString report;
    ASSERT_TRUE(openDialog([&](TForm2& d) {
        // This box is valid and changed, yet its value must not reach the record either: the bad
        // Edit2 stops the whole write.
        ctl<QLineEdit>(d, "Edit1")->setText("10");
        ctl<QLineEdit>(d, "Edit2")->setText("abc");
        auto answer = testsupport::answerErrorReport(&report);
        ctl<QPushButton>(d, "BitBtn1")->click();
        // Read after the report was answered: the dialog must be the active modal window again,
        // not merely visible.
        stillOpen = d.isVisible() && QApplication::activeModalWidget() == &d;
        // Closes the dialog so that Button10Click can return.
        d.reject();
    }));
    EXPECT_EQ(report, QString("'abc' is not a valid integer value."));
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(sentSetup());
    EXPECT_TRUE(sameRecord(form->CaptureSetup, reported));
}

TEST_F(SettingsCommand, OkSendsTheReportedSetupWithExactlyTheChangedFields)
{
    CAPTUREPARMS expected = reported;
    // The rate goes from 15 to 10, so the interval is recomputed instead of kept: 1000000 / 10 =
    // 100000.
    expected.dwRequestMicroSecPerFrame = 100000;
    expected.wTimeLimit = 3;
    expected.fLimitEnabled = 1;
    // 115 is the virtual-key code of F4, which is pressed in Edit4 below.
    expected.vKeyAbort = 115;
    // A QPointer turns null when its object is destroyed, so it can tell after openDialog returns
    // whether the dialog was freed.
    QPointer<TForm2> opened;
    ASSERT_TRUE(openDialog([&](TForm2& d) {
        opened = &d;
        EXPECT_EQ(Form2, &d);
        ctl<QLineEdit>(d, "Edit1")->setText("10");
        ctl<QLineEdit>(d, "Edit3")->setText("3");
        ctl<QCheckBox>(d, "CheckBox1")->setChecked(true);
        auto* key = ctl<QLineEdit>(d, "Edit4");
        key->setFocus();
        QTest::keyClick(key, Qt::Key_F4);
        QTest::keyClick(key, Qt::Key_Return); // Enter in the box presses OK
    }));
    EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_SEQUENCE_SETUP, WM_CAP_SET_SEQUENCE_SETUP}));
    ASSERT_TRUE(sentSetup());
    EXPECT_TRUE(sameRecord(*sentSetup(), expected));
    EXPECT_TRUE(fakes.log().back().window == window->handle());
    EXPECT_TRUE(opened.isNull()); // freed once closed
    EXPECT_EQ(Form2, nullptr);
}

TEST_F(SettingsCommand, SteppingTheTimeLimitToItsTopConfirmsAsOneThousand)
{
    // One step below the top: the first Up gives 1000 and the second leaves it there. The box must
    // read 1000 without a separator, since OK refuses a text such as 1,000.
    reported.wTimeLimit = 999;
    window->setup = reported;
    ASSERT_TRUE(openDialog([&](TForm2& d) {
        auto* box = ctl<QLineEdit>(d, "Edit3");
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClick(box, Qt::Key_Up);
        EXPECT_EQ(box->text(), "1000");
        ctl<QPushButton>(d, "BitBtn1")->click();
    }));
    ASSERT_TRUE(sentSetup());
    EXPECT_EQ(sentSetup()->wTimeLimit, 1000u);
}

} // namespace
