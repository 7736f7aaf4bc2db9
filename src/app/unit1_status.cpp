// The status line: ten times a second, panel 0 of the status bar follows the capture
// window's state and panel 1 its current frame number. Panel 0's text is the only memory:
// each tick compares against it, and the bar is repainted at once only when it changes.
#include "capture/capture_ops.h"
#include "capture_window_defaults.h"
#include "panel_status_bar.h"
#include "ui_unit1.h"
#include "unit1.h"

using namespace capture;

namespace {

// Sets panel 0 and forces the repaint, only when it shows something else.
void showState(PanelStatusBar* bar, const QString& text)
{
    if (bar->panelText(0) == text)
        return;
    bar->setPanelText(0, text);
    bar->repaintNow();
}

} // namespace

void TForm1::Timer2Timer()
{
    PanelStatusBar* bar = ui->StatusBar1;
    if (CaptureWindowHandle == 0) {
        showState(bar, app::noDeviceText());
        return;
    }

    CAPSTATUS status{};
    if (capGetStatus(CaptureWindowHandle, &status, sizeof status) == 0)
        return; // no answer: both panels stay as they are

    if (status.fCapturingNow == 0) {
        showState(bar, app::standbyText());
    } else if (bar->panelText(0) != app::recordingText()) {
        showState(bar, app::recordingText());
    } else {
        bar->setPanelText(1, QString::number(static_cast<std::uint32_t>(status.dwCurrentVideoFrame)));
    }
}
