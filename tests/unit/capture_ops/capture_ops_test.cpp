/*
 * Checks that the capture calls are thin wrappers: a call sends one message to the window, carries
 * its arguments in wParam and lParam, and hands the message's result back. The fixture makes a
 * capture window on a real QWidget while the fakes are alive, then the tests plant results in the
 * fake window and read the shared message log. Two tests do without the fixture, because they need
 * handle 0 or a window that cannot be created.
 */
#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "platform/handle_table.h"
#include "support/fake_capture_window.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace capture;
using testsupport::FakeCaptureWindows;

namespace {

class CaptureOps : public ::testing::Test {
protected:
    // Declared before panel, so it is destroyed after it: the widget goes while the fakes still
    // exist. It must also be alive before SetUp makes the window, since creation yields 0 without
    // it.
    FakeCaptureWindows fakes;
    QWidget panel;
    HWND window = 0;

    void SetUp() override
    {
        window = capCreateCaptureWindowA("My Own Capture Window", 0x50000000, 0, 0, 320, 280,
                                         platform::handleOf(&panel), 0);
        ASSERT_NE(window, 0u);
        fakes.clearLog();
    }
};

struct OpCase {
    const char* name;
    // A std::function, so that table entries can capture the test's own name, status and setup
    // records.
    std::function<LRESULT(HWND)> call;
    UINT msg;
    platform::WPARAM wParam;
};

TEST_F(CaptureOps, EachOperationSendsOneMessageAndPassesTheResultBack)
{
    CAPSTATUS status{};
    CAPTUREPARMS setup{};
    const char* name = "a.avi";
    // The expected 76 and 96 are written out, so a change of kCapStatusSize or kCaptureParmsSize
    // fails here; 0xFFFF shows that wParam is not cut or sign-extended on the way.
    const OpCase cases[] = {
        {"connect", [](HWND w) { return capDriverConnect(w, 0); }, WM_CAP_DRIVER_CONNECT, 0},
        {"connect 65535", [](HWND w) { return capDriverConnect(w, 0xFFFF); }, WM_CAP_DRIVER_CONNECT, 0xFFFF},
        {"disconnect", [](HWND w) { return capDriverDisconnect(w); }, WM_CAP_DRIVER_DISCONNECT, 0},
        {"file", [&](HWND w) { return capFileSetCaptureFile(w, name); }, WM_CAP_FILE_SET_CAPTURE_FILEA, 0},
        {"format", [](HWND w) { return capDlgVideoFormat(w); }, WM_CAP_DLG_VIDEOFORMAT, 0},
        {"source", [](HWND w) { return capDlgVideoSource(w); }, WM_CAP_DLG_VIDEOSOURCE, 0},
        {"compression", [](HWND w) { return capDlgVideoCompression(w); }, WM_CAP_DLG_VIDEOCOMPRESSION, 0},
        {"preview", [](HWND w) { return capPreview(w, 1); }, WM_CAP_SET_PREVIEW, 1},
        {"rate", [](HWND w) { return capPreviewRate(w, 100); }, WM_CAP_SET_PREVIEWRATE, 100},
        {"status", [&](HWND w) { return capGetStatus(w, &status, kCapStatusSize); }, WM_CAP_GET_STATUS, 76},
        {"sequence", [](HWND w) { return capCaptureSequence(w); }, WM_CAP_SEQUENCE, 0},
        {"stop", [](HWND w) { return capCaptureStop(w); }, WM_CAP_STOP, 0},
        {"get setup", [&](HWND w) { return capCaptureGetSetup(w, &setup, kCaptureParmsSize); },
         WM_CAP_GET_SEQUENCE_SETUP, 96},
        {"set setup", [&](HWND w) { return capCaptureSetSetup(w, &setup, kCaptureParmsSize); },
         WM_CAP_SET_SEQUENCE_SETUP, 96},
    };
    for (const auto& c : cases) {
        fakes.clearLog();
        fakes.last()->results[c.msg] = 0x12345678; // any result comes back unchanged
        EXPECT_EQ(c.call(window), 0x12345678) << c.name;
        fakes.last()->results.erase(c.msg);
        // Fatal, because the checks below read log()[0], which an empty log does not have.
        ASSERT_EQ(fakes.log().size(), 1u) << c.name;
        EXPECT_EQ(fakes.log()[0].msg, c.msg) << c.name;
        EXPECT_EQ(fakes.log()[0].wParam, c.wParam) << c.name;
    }
}

TEST_F(CaptureOps, PointersTravelInLParam)
{
    CAPSTATUS status{};
    capGetStatus(window, &status, kCapStatusSize);
    EXPECT_EQ(fakes.log().back().lParam, reinterpret_cast<platform::LPARAM>(&status));
    capFileSetCaptureFile(window, "c:/x.avi");
    EXPECT_EQ(fakes.log().back().text, "c:/x.avi");
}

TEST(CaptureOpsNoWindow, HandleZeroYieldsZeroAndLeavesRecordsAlone)
{
    CAPSTATUS status;
    CAPTUREPARMS setup;
    // Patterns other than zero, so that clearing a record would show in the comparison as much as
    // filling it.
    std::memset(&status, 0xAB, sizeof status);
    std::memset(&setup, 0xCD, sizeof setup);
    const CAPSTATUS statusBefore = status;
    const CAPTUREPARMS setupBefore = setup;
    EXPECT_EQ(capDriverConnect(0, 0), 0);
    EXPECT_EQ(capGetStatus(0, &status, kCapStatusSize), 0);
    EXPECT_EQ(capCaptureGetSetup(0, &setup, kCaptureParmsSize), 0);
    EXPECT_EQ(capCaptureSetSetup(0, &setup, kCaptureParmsSize), 0);
    EXPECT_EQ(capCaptureSequence(0), 0);
    EXPECT_EQ(capCaptureStop(0), 0);
    EXPECT_EQ(std::memcmp(&status, &statusBefore, sizeof status), 0);
    EXPECT_EQ(std::memcmp(&setup, &setupBefore, sizeof setup), 0);
}

TEST(CaptureOpsCreation, FailsWithoutClassOrParent)
{
    QWidget panel;
    // No FakeCaptureWindows exists yet, so a valid parent alone is not enough.
    EXPECT_EQ(capCreateCaptureWindowA("x", 0x50000000, 0, 0, 320, 280, platform::handleOf(&panel), 0), 0u);
    FakeCaptureWindows fakes;
    EXPECT_EQ(capCreateCaptureWindowA("x", 0x50000000, 0, 0, 320, 280, 0, 0), 0u);
    fakes.failCreation = true;
    EXPECT_EQ(capCreateCaptureWindowA("x", 0x50000000, 0, 0, 320, 280, platform::handleOf(&panel), 0), 0u);
}

} // namespace
