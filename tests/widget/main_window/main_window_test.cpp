// The main window as made from its form description: layout, fonts, focus order,
// resizing, timers, key preview and the link label.
#include "support/form_fixture.h"

#include "capture/capture_messages.h"
#include "home_page.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

using formtest::FormTest;
using formtest::waitFor;

namespace {

// One row of the expected layout, looked up by object name. The geometry is relative to the parent
// widget, as QWidget::geometry() reports it.
struct Place {
    const char* name;
    QRect geometry;
    const char* text; // nullptr: not checked here
    bool visible;
};

TEST_F(FormTest, EveryControlSitsAtItsPlaceWithItsTextAndVisibility)
{
    // Two places are used twice: Button4 and Button10 share (8, 128), Button5 and Button8 share
    // (8, 168). Only one of each pair may be visible, so moving or showing one of them affects the
    // other. Edit1 and Label5 have no text here because theirs is built at run time and is
    // compared separately.
    const Place places[] = {
        {"Button1", {8, 8, 75, 25}, "開啟設備", true},
        {"Button2", {8, 48, 75, 25}, "設定壓縮", true},
        {"Button3", {8, 88, 75, 25}, "設定格式", true},
        {"Button4", {8, 128, 75, 25}, "設定來源", false},
        {"Button5", {8, 168, 75, 25}, "預覽", false},
        {"Button6", {8, 208, 75, 25}, "(F1)截取影像", true},
        {"Button7", {8, 248, 75, 25}, "(F4)停止截取", true},
        {"Panel1", {91, 0, 320, 240}, "未連上裝置", true},
        {"Button8", {8, 168, 75, 25}, "設定檔名", true},
        {"Edit1", {112, 264, 177, 20}, nullptr, true},
        {"Label1", {112, 248, 72, 12}, "監視存檔目錄", true},
        {"Label2", {112, 288, 30, 12}, "長度:", true},
        {"Edit2", {152, 288, 49, 20}, "300", true},
        {"Label3", {208, 288, 12, 12}, "秒", true},
        {"Button9", {296, 264, 75, 25}, "開始監視", true},
        {"Button10", {8, 128, 75, 25}, "設定速度", true},
        {"Button11", {8, 280, 75, 25}, "關閉設備", true},
        {"Label4", {320, 296, 9, 17}, "/", false},
        {"StatusBar1", {0, 335, 425, 19}, nullptr, true},
        {"Label5", {0, 323, 425, 12}, nullptr, true},
    };
    // isVisible() is false for every child until the window itself is shown, so this has to come
    // before the loop.
    form->show();
    // The heights add up from the bottom: the status bar starts at 335 and is 19 high, which gives
    // 354, and Label5 starts at 323 and is 12 high, which ends at 335.
    EXPECT_EQ(form->size(), QSize(425, 354));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("影像錄影程式 ") + app::homePageAddress());
    EXPECT_EQ(control("Label5")->property("text").toString(), QStringLiteral("程式來源 ") + app::homePageAddress());
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(place.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), place.geometry);
        EXPECT_EQ(widget->isVisible(), place.visible);
        // Reading the text as a property lets one loop serve buttons, labels and the panel without
        // casting to each class.
        if (place.text) {
            EXPECT_EQ(widget->property("text").toString(), QString::fromUtf8(place.text));
        }
    }
    // The monitoring folder starts in the user's home folder.
    EXPECT_TRUE(edit("Edit1")->text().endsWith(QStringLiteral("/capture")));
    // Checking the start and the end separately keeps the test independent of whose home folder it
    // runs in.
    EXPECT_TRUE(edit("Edit1")->text().startsWith(QDir::homePath()));

    ASSERT_EQ(bar().panelCount(), 3); // the last one for notices: where a recording went, why monitoring waits
    EXPECT_EQ(bar().panelWidth(0), 100);
    EXPECT_EQ(bar().panelWidth(1), 80);
    EXPECT_EQ(bar().panelText(0), QStringLiteral("未連上裝置"));
    EXPECT_EQ(bar().panelText(1), QString());
    EXPECT_EQ(bar().panelText(2), QString());
}

TEST_F(FormTest, FontsFollowTheFormDescription)
{
    const QFont formFont = form->font();
    EXPECT_EQ(formFont.family(), QStringLiteral("細明體"));
    EXPECT_EQ(formFont.pixelSize(), 12);
    // A sample of control kinds without a font of their own: they have to come out with the form's
    // family and size.
    for (const char* name : {"Button1", "Edit1", "Label1", "Panel1"}) {
        QWidget* w = control(name);
        EXPECT_EQ(w->font().family(), QStringLiteral("細明體")) << w->objectName().toStdString();
        EXPECT_EQ(w->font().pixelSize(), 12) << w->objectName().toStdString();
    }
    EXPECT_TRUE(control("Label5")->font().bold());
    EXPECT_EQ(control("Label5")->font().pixelSize(), 12);
    // Label1 stays plain, which shows that the bold belongs to Label5 and is not inherited from
    // the form.
    EXPECT_FALSE(control("Label1")->font().bold());
    for (QWidget* w : {control("Button6"), control("Button7")}) {
        EXPECT_EQ(w->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(w->font().pixelSize(), 11);
    }
    // The status bar keeps the system's font rather than the form's.
    EXPECT_NE(bar().font().family(), QStringLiteral("細明體"));
    EXPECT_EQ(control("Label5")->cursor().shape(), Qt::PointingHandCursor);
}

TEST(MainWindowStart, OnlyTheStatusTimerRunsAndNoDeviceExists)
{
    // The fakes are made before the form, so they are also destroyed after it. The global handle
    // is cleared because an earlier test in the same process may have left it set.
    testsupport::FakeCaptureWindows fakes;
    CaptureWindowHandle = 0;
    TForm1 form;
    EXPECT_EQ(Form1, &form);
    EXPECT_EQ(CaptureWindowHandle, 0u);
    EXPECT_TRUE(form.Timer2->isActive());
    EXPECT_EQ(form.Timer2->interval(), 100);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 100);
    // Building the form must not create a capture window; that waits until a device is opened.
    EXPECT_TRUE(fakes.windows().empty());
    // CaptureSetup starts all zero.
    const capture::CAPTUREPARMS zero{};
    // Comparing the bytes covers every field of the structure, including ones added later, without
    // naming them.
    EXPECT_EQ(std::memcmp(&form.CaptureSetup, &zero, sizeof zero), 0);
}

TEST_F(FormTest, TabVisitsTheVisibleControlsInOrderAndSkipsTheHiddenOnes)
{
    showActive();
    button("Button1")->setFocus();
    // Focus is only given to a widget of the active window and may arrive later, so the test waits
    // before sending the first Tab.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == button("Button1"); }));
    // Starting from Button1, thirteen presses go once round and end on Button1 again. The hidden
    // Button4 and Button5 are absent from the round.
    const QWidget* expected[] = {button("Button2"), button("Button3"), button("Button6"), button("Button7"),
                                 button("Button8"), edit("Edit1"),   edit("Edit2"),
                                 control<QCheckBox>("CheckBox1"), button("Button9"),
                                 button("Button10"), button("Button11"), button("Button12"), button("Button1")};
    for (const QWidget* next : expected) {
        // Each Tab goes to whichever widget has the focus now, since the previous press moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(FormTest, AClickOnAHiddenButtonsPlaceReachesTheVisibleOne)
{
    form->show();
    // childAt() passes over hidden widgets. The point (40, 140) lies in the rectangle shared by
    // Button4 and Button10, and (40, 180) in the one shared by Button5 and Button8.
    EXPECT_EQ(form->childAt(40, 140), button("Button10"));
    EXPECT_EQ(form->childAt(40, 180), button("Button8"));
}

TEST_F(FormTest, ResizingMovesOnlyTheLinkLabelAndTheStatusBar)
{
    form->show();
    const QRect panel = control("Panel1")->geometry();
    const QRect button9 = button("Button9")->geometry();
    const QRect edit1 = edit("Edit1")->geometry();
    form->resize(700, 500);
    // The window system may apply the new size later, so the geometry is read only once it has
    // arrived.
    ASSERT_TRUE(waitFor([&] { return form->size() == QSize(700, 500); }));
    // Both stay docked at the bottom over the full width: 500 - 19 = 481 for the status bar, then
    // 481 - 12 = 469 for the label above it.
    EXPECT_EQ(bar().geometry(), QRect(0, 481, 700, 19));
    EXPECT_EQ(control("Label5")->geometry(), QRect(0, 469, 700, 12));
    EXPECT_EQ(control("Panel1")->geometry(), panel);
    EXPECT_EQ(button("Button9")->geometry(), button9);
    EXPECT_EQ(edit("Edit1")->geometry(), edit1);
}

// Key preview: every key aimed at the window runs FormKeyDown once (F4 shows up as one
// stop message), whether the focused control takes the key or lets it travel up.
TEST_F(FormTest, EachKeyIsPreviewedOnceWhereverItIsAimed)
{
    auto* window = openDevice();
    ASSERT_NE(window, nullptr);
    showActive();
    // A line edit, a button and the form itself stand for the different ways a key can be handled
    // on its way up.
    QWidget* receivers[] = {edit("Edit1"), button("Button1"), form.get()};
    for (QWidget* receiver : receivers) {
        SCOPED_TRACE(receiver->objectName().toStdString());
        fakes.clearLog();
        receiver->setFocus();
        QTest::keyClick(receiver, Qt::Key_F4);
        // This must be an ASSERT: front() on an empty list is undefined.
        ASSERT_FALSE(fakes.messageNumbers().empty());
        EXPECT_EQ(fakes.messageNumbers().front(), capture::WM_CAP_STOP);
    }
}

// The window system may hand one press to a widget twice (X does so with the first key);
// its time tells it apart from a new press of the same key.
TEST_F(FormTest, APressDeliveredTwiceCountsOnce)
{
    openDevice();
    showActive();
    QWidget* target = button("Button1");
    target->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
    press.setTimestamp(1000);
    QApplication::sendEvent(target, &press);
    // The same event object goes out again with timestamp 1000, so it has to be taken for the same
    // press.
    QApplication::sendEvent(target, &press);
    // The log is not cleared in this test, so the comparison also relies on openDevice() and
    // showActive() leaving it empty.
    EXPECT_EQ(fakes.messageNumbers(), std::vector<platform::UINT>{capture::WM_CAP_STOP});

    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F4, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
    // A different time, 1150 instead of 1000, makes this a new press. The log still holds the
    // first stop, so two are expected in total.
    again.setTimestamp(1150);
    QApplication::sendEvent(target, &again);
    EXPECT_EQ(fakes.messageNumbers(), std::vector<platform::UINT>(2, capture::WM_CAP_STOP));
}

TEST_F(FormTest, AutoRepeatedKeyDownsEachCount)
{
    openDevice();
    showActive();
    edit("Edit1")->setFocus();
    for (int i = 0; i < 3; ++i) {
        // The first round is a plain press, the next two are auto-repeats. None sets a timestamp,
        // so all three carry the same default one, and the rule that drops a press delivered twice
        // must still let them through.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier, QString(), /*autorep=*/i > 0);
        QApplication::sendEvent(edit("Edit1"), &press);
    }
    // Letting go of the key must add no stop of its own: the count stays at three.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F4, Qt::NoModifier);
    QApplication::sendEvent(edit("Edit1"), &release);
    EXPECT_EQ(fakes.messageNumbers(), std::vector<platform::UINT>(3, capture::WM_CAP_STOP));
}

// The character handler sees Esc (character 27) wherever the focus is: with monitoring
// on, Esc stops it.
TEST_F(FormTest, EscReachesTheCharacterHandlerFromAnyControl)
{
    openDevice();
    showActive();
    for (const char* focus : {"Edit1", "Edit2", "Button9", "Button1"}) {
        SCOPED_TRACE(focus);
        // This click toggles, so each round relies on the Esc of the round before having switched
        // monitoring off.
        form->Button9Click();
        ASSERT_EQ(button("Button9")->text(), QStringLiteral("停止監視"));
        control(focus)->setFocus();
        // Drops what switching on has sent, so that the first message left is the one Esc causes.
        fakes.clearLog();
        QTest::keyClick(control(focus), Qt::Key_Escape);
        EXPECT_EQ(button("Button9")->text(), QStringLiteral("開始監視"));
        ASSERT_FALSE(fakes.messageNumbers().empty());
        EXPECT_EQ(fakes.messageNumbers().front(), capture::WM_CAP_STOP);
    }
}

TEST_F(FormTest, AltF4StopsTheRecordingAndThenClosesTheWindow)
{
    openDevice();
    showActive();
    edit("Edit1")->setFocus();
    QTest::keyClick(edit("Edit1"), Qt::Key_F4, Qt::ControlModifier);
    // Gives a close request that might have been queued the chance to run before visibility is
    // checked.
    QApplication::processEvents();
    EXPECT_TRUE(form->isVisible()); // Ctrl+F4 only stops
    fakes.clearLog();
    QTest::keyClick(edit("Edit1"), Qt::Key_F4, Qt::AltModifier);
    // The stop is already in the log when keyClick returns, while the close may follow from the
    // event loop. The second comparison, after the window has gone, shows that closing sends
    // nothing more.
    EXPECT_EQ(fakes.messageNumbers(), std::vector<platform::UINT>{capture::WM_CAP_STOP});
    EXPECT_TRUE(waitFor([&] { return !form->isVisible(); }));
    EXPECT_EQ(fakes.messageNumbers(), std::vector<platform::UINT>{capture::WM_CAP_STOP});
}

TEST_F(FormTest, KeysOfAnotherTopLevelWindowAreNotPreviewed)
{
    openDevice();
    form->show();
    // Although its parent is the form, a dialog is a window of its own. As a local it is destroyed
    // before the fixture's form, so the form never deletes it.
    QDialog dialog(form.get());
    auto* edit = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(edit);
    dialog.show();
    QTest::keyClick(edit, Qt::Key_F4);
    QTest::keyClick(edit, Qt::Key_F1);
    EXPECT_TRUE(fakes.log().empty());
}

// Stands in for the desktop's browser and keeps the addresses it is handed. It needs Q_OBJECT
// because QDesktopServices calls the slot by its name, "open".
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(FormTest, ClickingTheLinkLabelOpensTheHomePage)
{
    UrlCatcher catcher;
    // Covering all three schemes keeps a wrong click from starting a real program and makes it
    // show up in the list instead.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    form->show();
    QTest::mouseClick(control("Label1"), Qt::LeftButton);
    // An empty spot of the form, 13 pixels above the top of Label5 at 323.
    QTest::mouseClick(form.get(), Qt::LeftButton, {}, QPoint(300, 310));
    EXPECT_TRUE(catcher.opened.isEmpty());
    QTest::mouseClick(control("Label5"), Qt::LeftButton, {}, QPoint(5, 6));
    // Comparing the whole list also proves that one click opens the address only once.
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(app::homePageAddress())});
    // Handlers are registered for the whole process, while the catcher ends with this test, so
    // they are removed before it goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

} // namespace

#include "main_window_test.moc"
