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
    const bool connected = capDriverConnect(CaptureWindowHandle, app::kDriverIndex) == 1;
    driverClosed_ = !connected;
    // Monitoring goes on in its own window, which stays open; one without an open window
    // takes this one (never two windows recording the same frames).
    if (monitoring() && monitoringWindow_ == 0 && connected)
        monitoringWindow_ = CaptureWindowHandle;
    if (connected)
        capPreviewRate(CaptureWindowHandle, app::kPreviewIntervalMs);
    giveUserSettings();
    capPreview(CaptureWindowHandle, 1);
}

void TForm1::Button2Click()
{
    if (needsDevice(QStringLiteral("設定壓縮")))
        capDlgVideoCompression(CaptureWindowHandle);
}

void TForm1::Button3Click()
{
    // Without a device the dialog still offers the cameras, once a window exists.
    if (CaptureWindowHandle == 0) {
        needsDevice(QStringLiteral("設定格式"));
        return;
    }
    CAPSTATUS before{};
    const bool sizeKnown = deviceOpen() && capGetStatus(CaptureWindowHandle, &before, sizeof before) != 0;
    capDlgVideoFormat(CaptureWindowHandle);

    CAPSTATUS status{};
    // Without an answer there is no image size to make the new window with: keep the
    // current window, connected, and the panel as they are.
    if (capGetStatus(CaptureWindowHandle, &status, sizeof status) == 0)
        return;
    // The same picture size needs no new window: a recording running in it (a monitoring
    // segment) goes on undisturbed.
    if (sizeKnown && status.uiImageWidth == before.uiImageWidth && status.uiImageHeight == before.uiImageHeight)
        return;

    capDriverDisconnect(CaptureWindowHandle);
    // Monitoring moves to the new window: the format change has ended its segment (a file
    // holds one picture size), and any other window of it would record the new size too.
    if (monitoringWindow_ != 0 && monitoringWindow_ != CaptureWindowHandle)
        capDriverDisconnect(monitoringWindow_);
    monitoringWindow_ = 0;
    const int width = static_cast<int>(std::min<std::uint32_t>(status.uiImageWidth, QWIDGETSIZE_MAX));
    const int height = static_cast<int>(std::min<std::uint32_t>(status.uiImageHeight, QWIDGETSIZE_MAX));
    CaptureWindowHandle = createCaptureWindowInPanel(ui->Panel1, width, height);
    watchCaptureWindow();
    // The panel follows a smaller picture; a larger one stays within the panel's own place,
    // shown shrunk there, and never covers the controls beside and below it.
    ui->Panel1->resize(std::min(width, panelLimit_.width()), std::min(height, panelLimit_.height()));
    const bool connected = capDriverConnect(CaptureWindowHandle, app::kDriverIndex) == 1;
    driverClosed_ = !connected;
    giveUserSettings();
    if (connected && monitoring())
        monitoringWindow_ = CaptureWindowHandle;
    if (connected) {
        capPreviewRate(CaptureWindowHandle, app::kPreviewIntervalMs);
        capPreview(CaptureWindowHandle, 1);
    }
}

void TForm1::Button4Click()
{
    if (needsDevice(QStringLiteral("設定來源")))
        capDlgVideoSource(CaptureWindowHandle);
}

void TForm1::Button5Click()
{
    capPreviewRate(CaptureWindowHandle, app::kPreviewIntervalMs);
    capPreview(CaptureWindowHandle, 1);
}

void TForm1::Button11Click()
{
    // The window stays current and in the panel; only its driver is let go, and that of the
    // window monitoring records in, if it is another: the device is closed.
    if (monitoringWindow_ != 0 && monitoringWindow_ != CaptureWindowHandle)
        capDriverDisconnect(monitoringWindow_);
    monitoringWindow_ = 0;
    capDriverDisconnect(CaptureWindowHandle);
    driverClosed_ = true;
}

bool TForm1::deviceOpen() const
{
    return CaptureWindowHandle != 0 && !driverClosed_;
}

bool TForm1::needsDevice(const QString& command)
{
    if (deviceOpen())
        return true;
    showNotice(QStringLiteral("%1：請先開啟設備").arg(command));
    return false;
}

void TForm1::giveUserSettings()
{
    if (!userSettings_.any())
        return;
    CAPTUREPARMS setup{};
    if (capCaptureGetSetup(CaptureWindowHandle, &setup, sizeof setup) == 0)
        return;
    userSettings_.applyTo(setup);
    capCaptureSetSetup(CaptureWindowHandle, &setup, sizeof setup);
}
