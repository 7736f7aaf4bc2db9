#include "service_status.h"

#include "capture/capture_ops.h"
#include "capture/free_space_watch.h"
#include "recording_end_text.h"
#include "unit1.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcStatus, "recorder.status", QtWarningMsg)

namespace app {
namespace {

constexpr qsizetype kStallHeadLength = 4;

QString gigabytes(std::uint64_t bytes) { return QString::number(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB"); }

} // namespace

ServiceStatus::ServiceStatus(TForm1& form, QString folder, std::chrono::milliseconds interval)
    : QObject(&form), folder_(std::move(folder)), timer_(new QTimer(this))
{
    // The window reports every end of a file (saved as asked, at its length, or early) once
    // its recorder has let go: the status then holds the file's final figures until the
    // next recording starts.
    connect(&form, &TForm1::captureStatusReported, this, [this](int id, const QString& text) {
        if (!recordingEndText(id, text, true).isEmpty())
            fileEnded(text);
        // A stall's start and end begin with the same head ("寫入停頓", ...).
        else if (id == capture::kCapStatusStallStarted)
            stalls_.insert(text.left(kStallHeadLength), text);
        else if (id == capture::kCapStatusStallEnded)
            stalls_.remove(text.left(kStallHeadLength));
    });
    connect(timer_, &QTimer::timeout, this, &ServiceStatus::logLine);
    // Asked now, so that the first line has an answer (each line then shows the space as
    // the previous one found it, asked again in the background).
    capture::freeBytesWithoutWaiting(folder_.toStdString());
    timer_->start(interval);
}

void ServiceStatus::logLine() { qCInfo(lcStatus).noquote() << takeLine(); }

void ServiceStatus::fileEnded(const QString& file)
{
    endedFile_ = file;
    capture::CAPSTATUS status{};
    if (capture::capGetStatus(CaptureWindowHandle, &status, capture::kCapStatusSize) == 0)
        return;
    if (status.dwCurrentVideoFrame >= countedFrames_)
        endedFrames_ += status.dwCurrentVideoFrame - countedFrames_;
    if (status.dwCurrentVideoFramesDropped >= countedDrops_)
        endedDrops_ += status.dwCurrentVideoFramesDropped - countedDrops_;
    countedFrames_ = countedDrops_ = 0;
}

QString ServiceStatus::takeLine()
{
    capture::CAPSTATUS status{};
    const bool answered = capture::capGetStatus(CaptureWindowHandle, &status, capture::kCapStatusSize) != 0;
    const bool recording = answered && status.fCapturingNow != 0;
    // Between two files (a tenth of a second at most) the line names the one just ended.
    QString file = endedFile_.isEmpty() ? QStringLiteral("none") : endedFile_;
    std::uint64_t frames = endedFrames_;
    std::uint64_t drops = endedDrops_;
    if (recording) {
        QByteArray name(4096, '\0');
        if (capture::capFileGetCaptureFile(CaptureWindowHandle, name.data(), std::uint16_t(name.size())) != 0)
            file = QString::fromUtf8(name.constData());
        // A recording that started since the last line begins its count at zero.
        if (status.dwCurrentVideoFrame < countedFrames_)
            countedFrames_ = countedDrops_ = 0;
        frames += status.dwCurrentVideoFrame - countedFrames_;
        drops += status.dwCurrentVideoFramesDropped >= countedDrops_ ? status.dwCurrentVideoFramesDropped - countedDrops_ : 0;
        countedFrames_ = status.dwCurrentVideoFrame;
        countedDrops_ = status.dwCurrentVideoFramesDropped;
    }
    endedFrames_ = endedDrops_ = 0;
    endedFile_.clear();
    const std::optional<std::uint64_t> available = capture::freeBytesWithoutWaiting(folder_.toStdString());
    const QString free = available ? gigabytes(*available) : QStringLiteral("unknown");
    QString line = QStringLiteral("status: file %1, %2 frames and %3 dropped since the last line, %4 free in %5")
                       .arg(file)
                       .arg(frames)
                       .arg(drops)
                       .arg(free, folder_);
    if (!stalls_.isEmpty())
        line += QStringLiteral(", stalled: ") + QStringList(stalls_.values()).join(QStringLiteral("; "));
    return line;
}

} // namespace app
