// The settings dialog on its own: layout, up-downs, the abort-key box and the OK checks.
#include "support/modal_driver.h"
#include "up_down.h"
#include "unit2.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// A control of the dialog by its name in the form description.
template <typename T>
T* ctl(QWidget& dialog, const char* name)
{
    // findChild matches the type as well as the object name, so a control of another class under
    // that name counts as missing.
    auto* control = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

capture::CAPTUREPARMS patternedSetup()
{
    // Every field distinct, so a stray write shows.
    capture::CAPTUREPARMS setup{};
    // Views the record as 32-bit words: the first becomes 0xA000, the next 0xA001 and so on. None
    // is 0 or 1, so a check box field written by OK differs from its starting value.
    auto* words = reinterpret_cast<std::uint32_t*>(&setup);
    for (std::size_t i = 0; i < sizeof setup / 4; ++i)
        words[i] = 0xA000 + static_cast<std::uint32_t>(i);
    return setup;
}

class Form2Test : public ::testing::Test {
protected:
    // Must stay declared before the dialog, which is built on it and writes into it on OK. Members
    // are destroyed in reverse order, so the record outlives the dialog.
    capture::CAPTUREPARMS setup = patternedSetup();
    TForm2 dialog{setup};

    // Showing makes the up-downs write their positions into their boxes, as on opening.
    void showAndActivate()
    {
        dialog.show();
        dialog.activateWindow();
        // Key and focus checks need a window that is exposed and active, so this waits for the
        // first before setting the second.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QApplication::setActiveWindow(&dialog);
    }
    void fillValid()
    {
        // Tests that also show the dialog call this afterwards, because showing would put the
        // up-downs' positions over the texts. The rate 25 stands for an interval of 1000000 / 25 =
        // 40000.
        ctl<QLineEdit>(dialog, "Edit1")->setText("25");
        ctl<QLineEdit>(dialog, "Edit2")->setText("7");
        ctl<QLineEdit>(dialog, "Edit3")->setText("90");
        ctl<QLineEdit>(dialog, "Edit4")->setText("27");
    }
};

TEST_F(Form2Test, FormDescription)
{
    // The dialog is not shown here, so the boxes hold the texts they were built with. They read 0,
    // 0, 1 and 0 although the record is patterned: constructing the dialog does not load the
    // record into them.
    EXPECT_EQ(dialog.windowTitle(), QString("擷取設定"));
    struct Control {
        QWidget* widget;
        QRect geometry;
        QString text;
    };
    const Control controls[] = {
        {ctl<QLineEdit>(dialog, "Edit1"), {80, 16, 33, 24}, "0"},       {ctl<TUpDown>(dialog, "UpDown1"), {113, 16, 17, 24}, {}},
        {ctl<TUpDown>(dialog, "UpDown2"), {113, 48, 17, 24}, {}},     {ctl<QLineEdit>(dialog, "Edit2"), {80, 48, 33, 24}, "0"},
        {ctl<QLineEdit>(dialog, "Edit3"), {80, 80, 41, 24}, "1"},       {ctl<TUpDown>(dialog, "UpDown3"), {121, 80, 17, 24}, {}},
        {ctl<QLineEdit>(dialog, "Edit4"), {80, 112, 33, 24}, "0"},      {ctl<QCheckBox>(dialog, "CheckBox1"), {24, 152, 129, 17}, "啟動時間限制"},
        {ctl<QCheckBox>(dialog, "CheckBox2"), {24, 184, 185, 17}, "擷取前跳出確定視窗"},
        {ctl<QCheckBox>(dialog, "CheckBox3"), {24, 216, 161, 17}, "滑鼠左鍵停止"},
        {ctl<QCheckBox>(dialog, "CheckBox4"), {24, 248, 161, 17}, "滑鼠右鍵停止"},
        {ctl<QPushButton>(dialog, "BitBtn1"), {24, 304, 75, 25}, "確定"}, {ctl<QPushButton>(dialog, "BitBtn2"), {120, 304, 75, 25}, "取消"},
        {ctl<QCheckBox>(dialog, "CheckBox5"), {24, 280, 161, 17}, "雙倍解析"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        EXPECT_EQ(c.widget->geometry(), c.geometry);
        // Text is compared for edits and buttons; the empty text in the up-down rows is a filler
        // that is not checked.
        if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) {
            EXPECT_EQ(edit->text(), c.text);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.text);
        }
        if (!qobject_cast<TUpDown*>(c.widget)) {
            EXPECT_EQ(c.widget->font().pixelSize(), 16);
        }
    }
    // Labels keep their place and grow to their text.
    EXPECT_EQ(ctl<QLabel>(dialog, "Label3")->pos(), QPoint(0, 80));
    EXPECT_EQ(ctl<QLabel>(dialog, "Label1")->text(), QString("速度："));
    // Read-only keeps ordinary typing out; the box is filled with key codes, or by setText.
    EXPECT_TRUE(ctl<QLineEdit>(dialog, "Edit4")->isReadOnly());
    EXPECT_FALSE(ctl<QCheckBox>(dialog, "CheckBox1")->isChecked());
    EXPECT_TRUE(ctl<QPushButton>(dialog, "BitBtn1")->isDefault());
    EXPECT_FALSE(ctl<QPushButton>(dialog, "BitBtn1")->icon().isNull());
    EXPECT_FALSE(ctl<QPushButton>(dialog, "BitBtn2")->icon().isNull());
    EXPECT_EQ(ctl<TUpDown>(dialog, "UpDown3")->max(), 1000);
    EXPECT_EQ(ctl<TUpDown>(dialog, "UpDown1")->max(), 100);
}

TEST_F(Form2Test, TabVisitsTheControlsInDialogOrder)
{
    showAndActivate();
    EXPECT_EQ(QApplication::focusWidget(), ctl<QLineEdit>(dialog, "Edit1"));
    // CheckBox5 comes after both buttons although it sits above them (y 280 against 304), and the
    // last Tab wraps to Edit1. The up-downs are not stops.
    const QWidget* expected[] = {ctl<QLineEdit>(dialog, "Edit2"),     ctl<QLineEdit>(dialog, "Edit3"),     ctl<QLineEdit>(dialog, "Edit4"),
                                 ctl<QCheckBox>(dialog, "CheckBox1"), ctl<QCheckBox>(dialog, "CheckBox2"), ctl<QCheckBox>(dialog, "CheckBox3"),
                                 ctl<QCheckBox>(dialog, "CheckBox4"), ctl<QPushButton>(dialog, "BitBtn1"),   ctl<QPushButton>(dialog, "BitBtn2"),
                                 ctl<QCheckBox>(dialog, "CheckBox5"), ctl<QLineEdit>(dialog, "Edit1")};
    for (const QWidget* next : expected) {
        // Sent to whichever widget has the focus now, so each press carries on from where the one
        // before ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(Form2Test, UpDownStepsWithinRangeAndWritesPlainDigits)
{
    // Set before showing, so that showing writes 998 into the box. The four presses then give 999,
    // 1000, 1000 and 1000.
    ctl<TUpDown>(dialog, "UpDown3")->setPosition(998);
    showAndActivate();
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit3")->text(), "998");
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(ctl<QLineEdit>(dialog, "Edit3"), Qt::Key_Up);
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit3")->text(), "1000"); // stops at Max, no separator, no wrap
    EXPECT_EQ(ctl<TUpDown>(dialog, "UpDown3")->position(), 1000);

    // The arrows step from the number typed into the box and stop at Min.
    ctl<QLineEdit>(dialog, "Edit2")->setText("1");
    // The control is 24 high: y 20 hits the lower, decreasing half and y 3 the upper one. The
    // first click takes 1 to 0 and the second stays there.
    QTest::mouseClick(ctl<TUpDown>(dialog, "UpDown2"), Qt::LeftButton, {}, QPoint(8, 20));
    QTest::mouseClick(ctl<TUpDown>(dialog, "UpDown2"), Qt::LeftButton, {}, QPoint(8, 20));
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit2")->text(), "0");
    QTest::mouseClick(ctl<TUpDown>(dialog, "UpDown2"), Qt::LeftButton, {}, QPoint(8, 3));
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit2")->text(), "1");
}

TEST_F(Form2Test, PositionsOutsideTheRangeShowAsTheyAre)
{
    // setPosition does not clamp to the range; the limits hold for stepping.
    ctl<TUpDown>(dialog, "UpDown1")->setPosition(250);                    // above Max 100
    ctl<TUpDown>(dialog, "UpDown2")->setPosition(TUpDown::cut16(40000)); // negative once cut
    ctl<QLineEdit>(dialog, "Edit3")->setText("36000");                      // a long time limit...
    ctl<TUpDown>(dialog, "UpDown3")->setPosition(TUpDown::cut16(36000)); // ...whose position is cut
    showAndActivate();
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit1")->text(), "250");
    // 40000 does not fit a signed 16-bit position: 40000 - 65536 = -25536.
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit2")->text(), "-25536");
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit3")->text(), "36000"); // kept whole, not "-29536"
    // A position set while shown is written at once.
    ctl<TUpDown>(dialog, "UpDown1")->setPosition(12);
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit1")->text(), "12");
}

TEST_F(Form2Test, AbortKeyBoxShowsEveryKeyThatReachesIt)
{
    showAndActivate();
    ctl<QLineEdit>(dialog, "Edit4")->setFocus();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* shown;
    };
    // The numbers are Windows virtual-key codes. Up gives 38 here instead of stepping a value, and
    // Return and Escape are sent with Shift because on their own they press OK and cancel.
    const Case cases[] = {
        {Qt::Key_F4, Qt::NoModifier, "115"},         {Qt::Key_A, Qt::NoModifier, "65"},
        {Qt::Key_Left, Qt::NoModifier, "37"},        {Qt::Key_Up, Qt::NoModifier, "38"},
        {Qt::Key_Shift, Qt::ShiftModifier, "16"},    {Qt::Key_Control, Qt::ControlModifier, "17"},
        {Qt::Key_Alt, Qt::AltModifier, "18"},        {Qt::Key_Return, Qt::ShiftModifier, "13"},
        {Qt::Key_Escape, Qt::ShiftModifier, "27"},   {Qt::Key_F1, Qt::NoModifier, "112"},
    };
    for (const auto& c : cases) {
        QTest::keyClick(ctl<QLineEdit>(dialog, "Edit4"), c.key, c.mods);
        EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit4")->text(), c.shown) << c.shown;
    }
    EXPECT_TRUE(dialog.isVisible());

    // Tab keeps moving the focus.
    QTest::keyClick(ctl<QLineEdit>(dialog, "Edit4"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ctl<QCheckBox>(dialog, "CheckBox1"));
    QTest::keyClick(ctl<QCheckBox>(dialog, "CheckBox1"), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), ctl<QLineEdit>(dialog, "Edit4"));
    // Still the 112 of F1, the last row above: neither Tab nor Shift+Tab leaves its own code in
    // the box.
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit4")->text(), "112");
}

TEST_F(Form2Test, EnterInTheAbortKeyBoxPressesOk)
{
    showAndActivate();
    fillValid();
    ctl<QLineEdit>(dialog, "Edit4")->setFocus();
    QTest::keyClick(ctl<QLineEdit>(dialog, "Edit4"), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // 27 and not 13: the Enter that presses OK is not recorded as a key, so the value filled in
    // before is the one stored.
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit4")->text(), "27");
    EXPECT_EQ(setup.vKeyAbort, 27u);
}

TEST_F(Form2Test, EscInTheAbortKeyBoxCancels)
{
    const auto before = setup;
    // No valid values are filled in, since cancelling does not need them.
    showAndActivate();
    ctl<QLineEdit>(dialog, "Edit4")->setFocus();
    QTest::keyClick(ctl<QLineEdit>(dialog, "Edit4"), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // 0 is the text the box was built with; a recorded Escape would read 27.
    EXPECT_EQ(ctl<QLineEdit>(dialog, "Edit4")->text(), "0");
    EXPECT_EQ(std::memcmp(&before, &setup, sizeof setup), 0);
}

TEST_F(Form2Test, EnterPressesOkUnlessCancelHasTheFocus)
{
    // A focused button takes Enter itself, while from a check box it goes to the default button,
    // BitBtn1.
    const struct {
        const char* focus;
        int result;
    } cases[] = {{"CheckBox1", QDialog::Accepted}, {"BitBtn2", QDialog::Rejected}, {"BitBtn1", QDialog::Accepted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        // One dialog serves all three rounds and each round ends with it hidden, so it is shown
        // and filled again.
        showAndActivate();
        fillValid();
        // -1 is neither Accepted (1) nor Rejected (0), so a result left over from before cannot
        // pass for the outcome of this key press.
        dialog.setResult(-1);
        auto* focus = dialog.findChild<QWidget*>(c.focus);
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(Form2Test, OkWritesTheNineFieldsAndNothingElse)
{
    // Copied before OK runs, so the fields not set below are expected to keep their patterned
    // words.
    auto expected = setup;
    expected.dwRequestMicroSecPerFrame = 40000;
    expected.wNumVideoRequested = 7;
    expected.wTimeLimit = 90;
    expected.vKeyAbort = 27;
    expected.fMakeUserHitOKToCapture = 1;
    // CheckBox1 and CheckBox4 stay unticked, so their fields must change from the pattern to 0
    // rather than be left alone.
    expected.fLimitEnabled = 0;
    expected.fAbortLeftMouse = 1;
    expected.fAbortRightMouse = 0;
    expected.fStepCaptureAt2x = 1;

    showAndActivate();
    fillValid();
    ctl<QCheckBox>(dialog, "CheckBox2")->setChecked(true);
    ctl<QCheckBox>(dialog, "CheckBox3")->setChecked(true);
    ctl<QCheckBox>(dialog, "CheckBox5")->setChecked(true);
    QTest::mouseClick(ctl<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(std::memcmp(&expected, &setup, sizeof setup), 0);
}

TEST_F(Form2Test, NegativeNumbersKeepTheirBitPattern)
{
    fillValid();
    // The unsigned field takes the two's complement of -1, 0xFFFFFFFF. In the next box `$` marks
    // hexadecimal, so $10 is 16.
    ctl<QLineEdit>(dialog, "Edit2")->setText("-1");
    ctl<QLineEdit>(dialog, "Edit3")->setText("$10");
    // Calls the handler directly, so the dialog need not be shown or active.
    dialog.BitBtn1Click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(setup.wNumVideoRequested, 0xFFFFFFFFu);
    EXPECT_EQ(setup.wTimeLimit, 16u);
}

TEST_F(Form2Test, RateLimitsAreInclusive)
{
    fillValid();
    // The top rate gives the shortest interval, 1000000 / 1000000 = 1, and the rate 1 the longest,
    // 1000000. Their neighbours 1000001 and 0 are among the invalid rows below.
    ctl<QLineEdit>(dialog, "Edit1")->setText("1000000");
    dialog.BitBtn1Click();
    EXPECT_EQ(setup.dwRequestMicroSecPerFrame, 1u);
    // A leading blank is accepted, unlike the trailing one in the invalid rows.
    ctl<QLineEdit>(dialog, "Edit1")->setText(" 1");
    dialog.BitBtn1Click();
    EXPECT_EQ(setup.dwRequestMicroSecPerFrame, 1000000u);
}

// One row of invalid input: the box that gets the bad text, the text itself and the exact wording
// of the report, in UTF-8.
struct InvalidBox {
    const char* box;
    const char* text;
    const char* report;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InvalidBox.
void PrintTo(const InvalidBox& c, std::ostream* out)
{
    *out << c.box << " '" << c.text << "'";
}

// Adds GetParam to the fixture. GoogleTest builds a new fixture for each row, so each starts with
// a fresh dialog and record.
class Form2InvalidTest : public Form2Test, public ::testing::WithParamInterface<InvalidBox> {};

TEST_P(Form2InvalidTest, IsReportedKeepsTheDialogOpenAndWritesNothing)
{
    const auto before = setup;
    showAndActivate();
    // The other boxes are made valid, so the report can come from the box under test alone.
    fillValid();
    auto* box = dialog.findChild<QLineEdit*>(GetParam().box);
    ASSERT_NE(box, nullptr);
    box->setText(GetParam().text);

    QString report;
    auto answer = testsupport::answerErrorReport(&report);
    QTest::mouseClick(ctl<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);

    EXPECT_EQ(report, QString::fromUtf8(GetParam().report));
    EXPECT_TRUE(dialog.isVisible());
    // With the dialog still visible, 0 is the initial result and not a rejection.
    EXPECT_EQ(dialog.result(), 0);
    // Asks the dialog rather than the application, so the check does not depend on which window is
    // active once the report has closed.
    EXPECT_EQ(dialog.focusWidget(), box);
    EXPECT_EQ(std::memcmp(&before, &setup, sizeof setup), 0);
}

// Text that is no integer is quoted as such, while a whole number outside 1 to 1000000 in Edit1
// gets the range message. 4294967295 is refused because it exceeds the signed 32-bit maximum of
// 2147483647, although -1 in Edit2 stores those very bits.
INSTANTIATE_TEST_SUITE_P(
    Boxes, Form2InvalidTest,
    ::testing::Values(
        InvalidBox{"Edit1", "abc", "'abc' is not a valid integer value."},
        InvalidBox{"Edit1", "", "'' is not a valid integer value."},
        InvalidBox{"Edit1", "0", "「0」不是有效的速度（每秒 1 到 1000000 格）"},
        InvalidBox{"Edit1", "-5", "「-5」不是有效的速度（每秒 1 到 1000000 格）"},
        InvalidBox{"Edit1", "1000001", "「1000001」不是有效的速度（每秒 1 到 1000000 格）"},
        InvalidBox{"Edit2", "xyz", "'xyz' is not a valid integer value."},
        InvalidBox{"Edit3", "1,000", "'1,000' is not a valid integer value."},
        InvalidBox{"Edit3", "12 ", "'12 ' is not a valid integer value."},
        InvalidBox{"Edit4", "4294967295", "'4294967295' is not a valid integer value."}));

} // namespace
