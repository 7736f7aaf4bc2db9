// The status line: ten times a second, panel 0 of the status bar follows the capture
// window's state and panel 1 the running recording's progress: frame number, time recorded
// and file size, and in monitoring how long the free space of the folder lasts at the
// current rate; it is emptied once the recording has ended or the device is closed. Panel
// 0's text is the only memory: each tick compares against it, and the bar is repainted at
// once only when it changes.
#include "capture/capture_ops.h"
#include "capture/disk_reserve.h"
#include "capture/free_space_watch.h"
#include "capture_window_defaults.h"
#include "panel_status_bar.h"
#include "storage/segment_name.h"
#include "ui_unit1.h"
#include "unit1.h"


using namespace capture;

namespace {

constexpr int kProgressPanel = 1;
constexpr int kProgressPanelWidth = 80; // its width when it shows a frame number alone

// Sets panel 0 and forces the repaint, only when it shows something else.
void showState(PanelStatusBar* bar, const QString& text)
{
    if (bar->panelText(0) == text)
        return;
    bar->setPanelText(0, text);
    bar->repaintNow();
}

// Panel 1 as wide as its text needs, never narrower than for a frame number.
void showProgress(PanelStatusBar* bar, const QString& text)
{
    const int wanted = bar->fontMetrics().horizontalAdvance(text) + 12;
    bar->setPanelWidth(kProgressPanel, std::max(kProgressPanelWidth, wanted));
    bar->setPanelText(kProgressPanel, text);
}

QString duration(std::uint64_t seconds)
{
    const auto h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString fileSize(std::uint64_t kib)
{
    if (kib < 1024)
        return QStringLiteral("%1 KB").arg(kib);
    if (kib < 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(kib) / 1024, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(kib) / (1024 * 1024), 0, 'f', 2);
}

QString roughDuration(std::uint64_t seconds)
{
    if (seconds >= 2 * 86400)
        return QStringLiteral("%1 天").arg(seconds / 86400);
    if (seconds >= 2 * 3600)
        return QStringLiteral("%1 小時").arg(seconds / 3600);
    return QStringLiteral("%1 分").arg(seconds / 60);
}

} // namespace

QString TForm1::progressText(const CAPSTATUSEX& status)
{
    const CAPSTATUS& s = status.status;
    QString text = QStringLiteral("%1 幀 %2 %3")
                       .arg(static_cast<std::uint32_t>(s.dwCurrentVideoFrame))
                       .arg(duration(s.dwCurrentTimeElapsedMS / 1000), fileSize(status.dwFileKiB));
    // At the rate the capture window measured over its recordings at these settings, else
    // at this file's own.
    const double bytesPerSecond = status.dwBytesPerSecond
                                      ? double(status.dwBytesPerSecond)
                                      : s.dwCurrentTimeElapsedMS < 1000 ? 0.0
                                      : double(status.dwFileKiB) * 1024 / (s.dwCurrentTimeElapsedMS / 1000.0);
    // Loop recording never runs out of disk: the span it keeps is shown beside the state
    // (loopSummary), not a countdown.
    if (!monitoring() || loopRecording_ || bytesPerSecond <= 0)
        return text;
    const QString& folder = monitoringFolder_;
    if (folder.isEmpty())
        return text;
    const std::optional<std::uint64_t> available = capture::freeBytesWithoutWaiting(folder.toStdString());
    if (!available)
        return text;
    const std::uint64_t free = *available;
    const std::uint64_t room = free > kDiskReserveBytes ? free - kDiskReserveBytes : 0;
    return text + QStringLiteral(" 磁碟可再錄 ") + roughDuration(std::uint64_t(double(room) / bytesPerSecond));
}

void TForm1::Timer2Timer()
{
    PanelStatusBar* bar = ui->StatusBar1;
    if (!deviceOpen() && !(monitoring() && monitoringWindow_ != 0)) {
        showProgress(bar, QString()); // what it counted has ended
        showState(bar, app::noDeviceText());
        return;
    }

    // While monitoring runs, the window its segments go to.
    CAPSTATUSEX status{};
    if (capGetStatus(recordingWindow(), &status.status, kCapStatusExSize) == 0)
        return; // no answer: both panels stay as they are

    if (status.status.fCapturingNow == 0) {
        showProgress(bar, QString()); // the last recording's counts went with it
        showState(bar, app::standbyText());
    } else if (bar->panelText(0) != app::recordingText()) {
        showState(bar, app::recordingText());
    } else {
        showProgress(bar, progressText(status));
    }
}
