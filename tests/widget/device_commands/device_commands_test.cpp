// Opening and closing the device, the driver dialogs and the preview: the exact messages
// each command sends, to which window, and what becomes of Panel1 and the current handle.
#include "support/form_fixture.h"

#include "capture/capture_messages.h"

using namespace capture;
using formtest::FormTest;
using platform::UINT;
using Messages = std::vector<UINT>;

namespace {

using DeviceCommands = FormTest;

// Opening from a fresh form must produce a child of Panel1 placed at the panel's origin, and the
// global CaptureWindowHandle must name it, because the other commands send their messages through
// that handle.
TEST_F(DeviceCommands, OpenMakesA320By280WindowInThePanelAndStartsThePreview)
{
    form->Button1Click();
    auto* window = fakes.last();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(CaptureWindowHandle, window->handle());
    EXPECT_EQ(window->parentWidget(), control("Panel1"));
    EXPECT_EQ(fakes.createdGeometry.back(), QRect(0, 0, 320, 280));
    EXPECT_TRUE(window->isVisibleTo(control("Panel1")));

    const auto& log = fakes.log();
    // Order counts here as well as content: the callbacks and the file query come before the
    // connect, and the rate before the preview is switched on. It is an ASSERT because the checks
    // below index log[0] to log[5] and would read past the end of a shorter log.
    ASSERT_EQ(fakes.messageNumbers(),
              (Messages{WM_CAP_SET_CALLBACK_ERRORA, WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_FILE_GET_CAPTURE_FILEA, WM_CAP_DRIVER_CONNECT, WM_CAP_SET_PREVIEWRATE, WM_CAP_SET_PREVIEW}));
    EXPECT_NE(log[0].lParam, 0);    // the window reports refusals ...
    EXPECT_NE(log[1].lParam, 0);    // ... and where each recording went
    EXPECT_NE(log[2].lParam, 0);    // its own file, for single recordings until one is chosen
    EXPECT_EQ(log[3].wParam, 0u);   // driver 0
    EXPECT_EQ(log[4].wParam, 100u); // every 100 ms
    EXPECT_EQ(log[5].wParam, 1u);   // on
    for (const auto& message : log)
        EXPECT_EQ(message.window, window->handle());
}

// Results 2 and -1 are there to tell an exact comparison with 1 from a test for nonzero or
// positive. In the three cases other than 1 just the rate message drops out; the preview is still
// switched on.
TEST_F(DeviceCommands, OnlyAConnectResultOfExactlyOneSetsThePreviewRate)
{
    const struct {
        platform::LRESULT connect;
        Messages expected;
    } cases[] = {
        {1, {WM_CAP_SET_CALLBACK_ERRORA, WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_FILE_GET_CAPTURE_FILEA, WM_CAP_DRIVER_CONNECT, WM_CAP_SET_PREVIEWRATE, WM_CAP_SET_PREVIEW}},
        {0, {WM_CAP_SET_CALLBACK_ERRORA, WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_FILE_GET_CAPTURE_FILEA, WM_CAP_DRIVER_CONNECT, WM_CAP_SET_PREVIEW}},
        {2, {WM_CAP_SET_CALLBACK_ERRORA, WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_FILE_GET_CAPTURE_FILEA, WM_CAP_DRIVER_CONNECT, WM_CAP_SET_PREVIEW}},
        {-1, {WM_CAP_SET_CALLBACK_ERRORA, WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_FILE_GET_CAPTURE_FILEA, WM_CAP_DRIVER_CONNECT, WM_CAP_SET_PREVIEW}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect);
        // Must be set before the click, since the connect message is sent, and its result read,
        // while Button1Click runs. The lambda refers to the loop's case, so each pass installs its
        // own.
        fakes.configureNew = [&](testsupport::FakeCaptureWindow& w) {
            w.results[WM_CAP_DRIVER_CONNECT] = c.connect;
        };
        // All cases share one form and one log; without this the previous case's messages would
        // precede the new ones and the comparison would fail.
        fakes.clearLog();
        form->Button1Click();
        EXPECT_EQ(fakes.messageNumbers(), c.expected);
    }
}

TEST_F(DeviceCommands, OpeningTwiceKeepsTheFirstWindowConnectedAndMakesTheSecondCurrent)
{
    form->Button1Click();
    auto* first = fakes.last();
    form->Button1Click();
    auto* second = fakes.last();
    ASSERT_NE(first, second);
    EXPECT_EQ(first->parentWidget(), control("Panel1"));
    EXPECT_EQ(CaptureWindowHandle, second->handle());
    // The log is not cleared between the two clicks, so this covers both openings: the second does
    // not disconnect the first.
    for (const auto& message : fakes.log())
        EXPECT_NE(message.msg, WM_CAP_DRIVER_DISCONNECT);

    // Closing acts on the current handle alone. With two windows open exactly one message is
    // expected, for the second, so the first stays connected.
    fakes.clearLog();
    form->Button11Click();
    ASSERT_EQ(fakes.log().size(), 1u);
    EXPECT_EQ(fakes.log()[0].window, second->handle());
}

TEST_F(DeviceCommands, AFailedCreationMakesTheHandleZeroButLeavesTheEarlierWindow)
{
    auto* first = openDevice();
    // Set after openDevice, so the first window exists and only the next creation fails. The empty
    // log expected below, with no clearLog here, also relies on openDevice returning with its own
    // messages already removed.
    fakes.failCreation = true;
    form->Button1Click();
    EXPECT_EQ(CaptureWindowHandle, 0u);
    EXPECT_TRUE(fakes.log().empty()); // connect and preview went to handle 0
    EXPECT_EQ(first->parentWidget(), control("Panel1"));
}

TEST_F(DeviceCommands, SimpleCommandsSendTheirMessagesToTheCurrentWindowOnly)
{
    // The table is run twice, first with no device and then with one. The close command stays last
    // because both passes go through the rows in order on the same window, and the rows before it
    // are meant to act on a connected one.
    const struct {
        const char* name;
        void (TForm1::*command)();
        Messages expected;
    } cases[] = {
        {"compression", &TForm1::Button2Click, {WM_CAP_DLG_VIDEOCOMPRESSION}},
        {"source", &TForm1::Button4Click, {WM_CAP_DLG_VIDEOSOURCE}},
        {"preview", &TForm1::Button5Click, {WM_CAP_SET_PREVIEWRATE, WM_CAP_SET_PREVIEW}},
        {"close", &TForm1::Button11Click, {WM_CAP_DRIVER_DISCONNECT}},
    };
    // Without a device the messages go to handle 0 and reach nothing.
    for (const auto& c : cases)
        (form.get()->*c.command)();
    EXPECT_TRUE(fakes.log().empty());
    EXPECT_EQ(CaptureWindowHandle, 0u);

    auto* window = openDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.clearLog();
        (form.get()->*c.command)();
        EXPECT_EQ(fakes.messageNumbers(), c.expected);
        for (const auto& message : fakes.log())
            EXPECT_EQ(message.window, window->handle());
        EXPECT_EQ(CaptureWindowHandle, window->handle()); // closing keeps the window current
    }
    // None of these commands may resize the panel; that is left to the format command tested
    // below.
    EXPECT_EQ(control("Panel1")->size(), QSize(320, 240));
}

// With handle 0 the command stops before its first status query: neither a message nor a new
// window results.
TEST_F(DeviceCommands, FormatWithoutADeviceDoesNothing)
{
    form->Button3Click();
    EXPECT_TRUE(fakes.log().empty());
    EXPECT_TRUE(fakes.windows().empty());
    EXPECT_EQ(CaptureWindowHandle, 0u);
}

// The format command replaces the window by one of the chosen image size; the panel
// follows a smaller picture and keeps its place for a larger one.
class FormatCommand : public FormTest {
protected:
    // The window that the format command is about to replace. The message handlers reach it
    // through this member when they run, not through a copy, so a test that reassigns it redirects
    // them too.
    testsupport::FakeCaptureWindow* old = nullptr;
    void SetUp() override
    {
        FormTest::SetUp();
        old = openDevice();
        old->status.uiImageWidth = 320;
        old->status.uiImageHeight = 240;
        // The size changes while the dialog message is handled, between the two status queries.
        // The command thus reads 320 x 240 before and 640 x 480 after, and that difference is what
        // makes it replace the window.
        old->onMessage = [this](platform::UINT msg) { // the user chooses 640 x 480
            if (msg == WM_CAP_DLG_VIDEOFORMAT) {
                old->status.uiImageWidth = 640;
                old->status.uiImageHeight = 480;
            }
        };
    }
};

TEST_F(FormatCommand, TheSamePictureSizeKeepsTheWindowAndItsRecording)
{
    // Without the handler both status queries answer 320 x 240, so the command ends after the
    // second one, with no disconnect and no new window.
    old->onMessage = nullptr;
    form->Button3Click();
    EXPECT_EQ(fakes.last(), old);
    EXPECT_EQ(CaptureWindowHandle, old->handle());
    EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_STATUS, WM_CAP_DLG_VIDEOFORMAT, WM_CAP_GET_STATUS}));
}

TEST_F(FormatCommand, ReplacesTheWindowAndResizesThePanel)
{
    form->Button3Click();
    auto* created = fakes.last();
    ASSERT_NE(created, old);
    EXPECT_EQ(CaptureWindowHandle, created->handle());
    EXPECT_EQ(fakes.createdGeometry.back(), QRect(0, 0, 640, 480));
    EXPECT_EQ(control("Panel1")->geometry(), QRect(91, 0, 320, 240)); // shown shrunk within it
    EXPECT_EQ(form->size(), QSize(425, 354));
    EXPECT_EQ(old->parentWidget(), control("Panel1")); // disconnected, not destroyed

    fakes.clearLog();
    // The replacement becomes the window under test for a second round, this time from 640 x 480
    // down to 160 x 120. Its status is filled in by hand so that the first query reports the size
    // it was created with.
    old = fakes.last();
    old->status.uiImageWidth = 640;
    old->status.uiImageHeight = 480;
    old->onMessage = [this](platform::UINT msg) {
        if (msg == WM_CAP_DLG_VIDEOFORMAT) {
            old->status.uiImageWidth = 160;
            old->status.uiImageHeight = 120;
        }
    };
    form->Button3Click();
    created = fakes.last();
    EXPECT_EQ(fakes.createdGeometry.back(), QRect(0, 0, 160, 120));
    EXPECT_EQ(control("Panel1")->geometry(), QRect(91, 0, 160, 120)); // follows a smaller picture

    const auto& log = fakes.log();
    ASSERT_EQ(fakes.messageNumbers(),
              (Messages{WM_CAP_GET_STATUS, WM_CAP_DLG_VIDEOFORMAT, WM_CAP_GET_STATUS, WM_CAP_DRIVER_DISCONNECT,
                        WM_CAP_SET_CALLBACK_ERRORA, WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_FILE_GET_CAPTURE_FILEA, WM_CAP_DRIVER_CONNECT, WM_CAP_SET_PREVIEWRATE, WM_CAP_SET_PREVIEW}));
    // The disconnect at index 3 is the last message to the old window. From index 4 on, everything
    // goes to the new one, so the old window has let go of the driver before the new one connects.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(log[static_cast<size_t>(i)].window, old->handle());
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(log[static_cast<size_t>(i)].window, created->handle());
    EXPECT_EQ(log[2].wParam, 76u);
    EXPECT_EQ(log[7].wParam, 0u);
    EXPECT_EQ(log[8].wParam, 100u);
    EXPECT_EQ(log[9].wParam, 1u);
}

// Stricter than the open command: there a connect result of 0 still leads to WM_CAP_SET_PREVIEW,
// here the sequence ends at the connect. The unconnected window nevertheless becomes the current
// one.
TEST_F(FormatCommand, ANewWindowThatDoesNotConnectGetsNoPreview)
{
    // Affects only windows created from now on; the one opened in SetUp has already connected.
    fakes.configureNew = [](testsupport::FakeCaptureWindow& w) { w.results[WM_CAP_DRIVER_CONNECT] = 0; };
    form->Button3Click();
    EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_STATUS, WM_CAP_DLG_VIDEOFORMAT, WM_CAP_GET_STATUS,
                                                WM_CAP_DRIVER_DISCONNECT, WM_CAP_SET_CALLBACK_ERRORA, WM_CAP_SET_CALLBACK_STATUSA, WM_CAP_FILE_GET_CAPTURE_FILEA, WM_CAP_DRIVER_CONNECT}));
    EXPECT_EQ(CaptureWindowHandle, fakes.last()->handle());
}

TEST_F(FormatCommand, AFailedStatusQueryLeavesEverythingAsItWas)
{
    // The dialog is still shown and the handler still changes the fake's size to 640 x 480, but
    // with the query answering 0 that size must not be acted on.
    old->results[WM_CAP_GET_STATUS] = 0;
    form->Button3Click();
    EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_STATUS, WM_CAP_DLG_VIDEOFORMAT, WM_CAP_GET_STATUS}));
    EXPECT_EQ(fakes.last(), old);
    EXPECT_EQ(CaptureWindowHandle, old->handle());
    EXPECT_EQ(control("Panel1")->geometry(), QRect(91, 0, 320, 240));
}

// The old window is disconnected before the new one is created, so a failure at that point leaves
// no current window. The panel is still laid out for the chosen 640 x 480, which gives 320 x 240.
TEST_F(FormatCommand, AFailedCreationLeavesHandleZeroAndStillFitsThePanel)
{
    fakes.failCreation = true;
    form->Button3Click();
    EXPECT_EQ(CaptureWindowHandle, 0u);
    EXPECT_EQ(control("Panel1")->geometry(), QRect(91, 0, 320, 240));
    EXPECT_EQ(fakes.messageNumbers(),
              (Messages{WM_CAP_GET_STATUS, WM_CAP_DLG_VIDEOFORMAT, WM_CAP_GET_STATUS, WM_CAP_DRIVER_DISCONNECT}));
}

} // namespace
