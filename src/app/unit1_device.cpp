// Device and preview commands: open the device in a new capture window inside Panel1,
// the driver's dialogs, the preview and closing the device.
#include "capture/capture_ops.h"
#include "capture_window_defaults.h"
#include "platform/handle_table.h"
#include "ui_unit1.h"
#include "unit1.h"

#include <algorithm>

using namespace capture;

namespace {

platform::HWND createCaptureWindowInPanel(QWidget* panel, int width, int height)
{
    const platform::HWND parent = platform::handleOf(panel);
    return capCreateCaptureWindowA(app::kCaptureWindowName, app::kCaptureWindowStyle, 0, 0, width,
                                   height, parent, 0);
}

} // namespace

void TForm1::Button1Click()
{
    // Every click makes one more window; the one that was current stays, connected, in
    // the panel. A failed creation leaves handle 0 current.
    CaptureWindowHandle = createCaptureWindowInPanel(ui->Panel1, app::kOpenWidth, app::kOpenHeight);
    watchCaptureWindow();
    if (capDriverConnect(CaptureWindowHandle, app::kDriverIndex) == 1)
        capPreviewRate(CaptureWindowHandle, app::kPreviewIntervalMs);
    capPreview(CaptureWindowHandle, 1);
}

void TForm1::Button2Click()
{
    capDlgVideoCompression(CaptureWindowHandle);
}

void TForm1::Button3Click()
{
    if (CaptureWindowHandle == 0)
        return;
    capDlgVideoFormat(CaptureWindowHandle);

    CAPSTATUS status{};
    // Without an answer there is no image size to make the new window with: keep the
    // current window, connected, and the panel as they are.
    if (capGetStatus(CaptureWindowHandle, &status, sizeof status) == 0)
        return;

    capDriverDisconnect(CaptureWindowHandle);
    const int width = static_cast<int>(std::min<std::uint32_t>(status.uiImageWidth, QWIDGETSIZE_MAX));
    const int height = static_cast<int>(std::min<std::uint32_t>(status.uiImageHeight, QWIDGETSIZE_MAX));
    CaptureWindowHandle = createCaptureWindowInPanel(ui->Panel1, width, height);
    watchCaptureWindow();
    ui->Panel1->resize(width, ui->Panel1->height());
    ui->Panel1->resize(ui->Panel1->width(), height);
    if (capDriverConnect(CaptureWindowHandle, app::kDriverIndex) == 1) {
        capPreviewRate(CaptureWindowHandle, app::kPreviewIntervalMs);
        capPreview(CaptureWindowHandle, 1);
    }
}

void TForm1::Button4Click()
{
    capDlgVideoSource(CaptureWindowHandle);
}

void TForm1::Button5Click()
{
    capPreviewRate(CaptureWindowHandle, app::kPreviewIntervalMs);
    capPreview(CaptureWindowHandle, 1);
}

void TForm1::Button11Click()
{
    // The window stays current and in the panel; only its driver is let go.
    capDriverDisconnect(CaptureWindowHandle);
}
