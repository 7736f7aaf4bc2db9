// What the capture window reports back: refusals, and where each recording went and why it
// ended. A refused single recording is said in a message box; while monitoring runs no box
// ever opens (it would stand between the user and the stop button ten times a second, and
// nobody may be there to close it): why it waits goes to the status bar and, once per
// streak, to the log, and it goes on trying at every tick.
#include "capture/capture_ops.h"
#include "log.h"
#include "panel_status_bar.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "recording_end_text.h"
#include "storage/segment_name.h"
#include "ui_unit1.h"
#include "unit1.h"

#include <QTimer>

#include <sys/stat.h>

namespace {

constexpr int kNoticePanel = 2;

platform::LRESULT onCaptureError(platform::HWND /*window*/, int id, const char* text)
{
    if (Form1)
        Form1->CaptureError(id, QString::fromUtf8(text ? text : ""));
    return 1;
}

platform::LRESULT onCaptureStatus(platform::HWND /*window*/, int id, const char* text)
{
    if (Form1)
        Form1->CaptureStatus(id, QString::fromUtf8(text ? text : ""));
    return 1;
}

} // namespace

void TForm1::watchCaptureWindow()
{
    capture::capSetCallbackOnError(CaptureWindowHandle, &onCaptureError);
    capture::capSetCallbackOnStatus(CaptureWindowHandle, &onCaptureStatus);
    // Until a file is chosen, single recordings go to the new window's own default file;
    // a chosen one holds for every window until another is chosen.
    if (singleFileChosen_)
        return;
    QByteArray name(4096, '\0');
    singleFileWindow_ = 0;
    if (capture::capFileGetCaptureFile(CaptureWindowHandle, name.data(), std::uint16_t(name.size())) != 0) {
        singleFileName_ = QByteArray(name.constData());
        singleFileWindow_ = CaptureWindowHandle;
    }
    mayReplaceSingleFile_ = false;
}

void TForm1::showNotice(const QString& text, bool warning)
{
    if (warning)
        qCWarning(lcNotice).noquote() << text;
    else if (!text.isEmpty() && text != ui->StatusBar1->panelText(kNoticePanel))
        qCInfo(lcNotice).noquote() << text;
    ui->StatusBar1->setPanelText(kNoticePanel, text);
    ui->StatusBar1->setToolTip(text);
    emit noticeShown(text);
}

void TForm1::CaptureError(int id, const QString& text)
{
    if (id == capture::kCapErrorNone)
        return;
    if (monitoring()) {
        if (origin_ == RecordingOrigin::Segment) {
            // Each try asks for the name of its second: the same refusal of another name is
            // the same streak, logged once.
            QString streak = text;
            if (!segmentLeaf_.isEmpty())
                streak.replace(segmentLeaf_, QStringLiteral("*"));
            monitoringWaits(text, streak);
        } else {
            qCWarning(lcMonitor).noquote() << "while monitoring:" << text;
            showNotice(text);
        }
        return;
    }
    showNotice(text);
    platform::showMessage(text);
}

void TForm1::CaptureStatus(int id, const QString& text)
{
    if (id == capture::kCapStatusRecordingStarted && origin_ == RecordingOrigin::Segment) {
        segmentStarted();
        if (!monitoringWaitsFor_.isEmpty()) {
            qCInfo(lcMonitor).noquote() << "monitoring resumed:" << text;
            monitoringWaitsFor_.clear();
        }
        // Loop recording's summary first: the path after it is long and gets cut off.
        const QString loop = loopSummary();
        showMonitoringNotice((loop.isEmpty() ? QString() : loop + QStringLiteral("　")) + QStringLiteral("錄影中：") + text);
    } else if (id == capture::kCapStatusRecordingStarted) {
        showNotice(QStringLiteral("錄影中：") + text);
    } else if (id == capture::kCapStatusStallStarted || id == capture::kCapStatusStallEnded) {
        showNotice(text, true);
    } else if (const QString ended = app::recordingEndText(id, text, origin_ == RecordingOrigin::Segment);
               !ended.isEmpty()) {
        // Every way a segment ends keeps its file: loop recording journals it.
        if (origin_ == RecordingOrigin::Segment)
            segmentSaved(text);
        // An early end stays beside what monitoring says next, until the next segment ends.
        const bool early = id != capture::kCapStatusRecordingSaved && id != capture::kCapStatusEndedAtTimeLimit;
        earlyEnd_ = early && origin_ == RecordingOrigin::Segment && monitoring() ? ended : QString();
        showNotice(ended);
    }
    emit captureStatusReported(id, text);
}

namespace {
bool insideHome(const QString& folder)
{
    const QString home = platform::homeFolderText();
    return !home.isEmpty() && home != QStringLiteral("/") &&
           (folder == home || folder.startsWith(home.endsWith(u'/') ? home : home + u'/'));
}
} // namespace

QString TForm1::usableMonitoringFolder(QString* problem) const
{
    // A pasted path often brings a space or a line end along: no folder name means them.
    const QString typed = ui->Edit1->text().trimmed();
    QString why;
    const QString folder = storage::monitoringFolderFromText(typed, &why);
    if (folder.isEmpty()) {
        if (problem)
            *problem = why;
        return {};
    }
    struct stat info {};
    // The folder's own bytes: its name need not be UTF-8.
    if (::stat(platform::fileNameOf(folder).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return folder;
        if (problem)
            *problem = QStringLiteral("監視存檔目錄「%1」不是資料夾").arg(folder);
        return {};
    }
    // Missing: made when monitoring starts inside the home folder; elsewhere (a disk not
    // mounted yet) the segments wait for it and say so.
    return folder;
}

void TForm1::makeMonitoringFolder(const QString& folder)
{
    struct stat info {};
    if (::stat(platform::fileNameOf(folder).constData(), &info) == 0 || !insideHome(folder))
        return;
    // Each missing level in turn, with the folder's own bytes.
    const QByteArray path = platform::fileNameOf(folder);
    for (qsizetype end = 1; end <= path.size(); ++end)
        if (end == path.size() || path[end] == '/')
            ::mkdir(path.left(end).constData(), 0777);
    if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        qCInfo(lcMonitor).noquote() << "monitoring folder made:" << folder;
        showNotice(QStringLiteral("監視中：每段 %1 秒，已建立監視存檔目錄「%2」").arg(monitoringLength_).arg(folder));
    } else {
        // The segments then wait for it, and say why, as for any missing folder.
        qCWarning(lcMonitor).noquote() << "monitoring folder could not be made:" << folder;
        showNotice(QStringLiteral("無法建立監視存檔目錄「%1」").arg(folder));
    }
}
