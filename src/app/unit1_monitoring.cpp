// Monitoring: back-to-back recordings of a set length into one folder. The caption of
// Button9 is the state; while it reads "停止監視", every tick of Timer1 starts the next
// segment as soon as the capture window is no longer recording.
//
// Left alone for days, monitoring never waits for anyone: the confirmation before a
// recording is asked once, when the user starts it, and never by a segment; every segment
// gets the length in force when monitoring started, whatever capture window is current by
// then; and whatever would have been a box goes to the status bar and the log instead.
#include "capture/capture_ops.h"
#include "log.h"
#include "monitoring_length.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "storage/segment_name.h"
#include "ui_unit1.h"
#include "unit1.h"
#include "user_capture_settings.h"

#include <QTimer>

#include <cstring>

namespace {

const QString kStartCaption = QStringLiteral("開始監視");
const QString kStopCaption = QStringLiteral("停止監視");
constexpr char kEscape = 27;

// A tick that arrives while a segment step runs (a nested event loop, such as one of a
// dialog the user opened) does nothing, so no segment starts inside another one's start.
bool segmentStepRunning = false;

class SegmentStepGuard {
public:
    SegmentStepGuard() { segmentStepRunning = true; }
    ~SegmentStepGuard() { segmentStepRunning = false; }
    SegmentStepGuard(const SegmentStepGuard&) = delete;
    SegmentStepGuard& operator=(const SegmentStepGuard&) = delete;
};

} // namespace

void TForm1::Button9Click()
{
    if (ui->Button9->text() != kStartCaption) {
        stopMonitoring();
        return;
    }
    // What cannot start is said before anyone is asked to confirm it.
    if (!monitoringStartProblem().isEmpty()) {
        startMonitoring(); // says why, and starts nothing
        return;
    }
    // The user is at the window now: the one confirmation monitoring asks for.
    capture::CAPTUREPARMS current{};
    const bool known = capture::capCaptureGetSetup(CaptureWindowHandle, &current, capture::kCaptureParmsSize) != 0;
    if (known)
        userSettings_.applyTo(current);
    const bool confirm = known ? current.fMakeUserHitOKToCapture != 0 : userSettings_.wantsConfirmation();
    if (confirm && !platform::askToStartCapture(this)) {
        qCInfo(lcMonitor) << "monitoring not started: not confirmed";
        return;
    }
    startMonitoring();
}

bool TForm1::monitoring() const
{
    return ui->Button9->text() == kStopCaption;
}

QString TForm1::monitoringStartProblem(std::uint32_t* length, QString* folder) const
{
    const std::optional<int> seconds = app::monitoringLengthSeconds(ui->Edit2->text());
    if (!seconds)
        return app::monitoringLengthProblem(ui->Edit2->text());
    QString problem;
    const QString usable = usableMonitoringFolder(&problem);
    if (usable.isEmpty())
        return problem;
    if (length)
        *length = static_cast<std::uint32_t>(*seconds);
    if (folder)
        *folder = usable;
    return {};
}

bool TForm1::startMonitoring()
{
    if (monitoring())
        return true;
    // The length and the folder are read once: every segment of this monitoring gets them,
    // whatever is typed into the boxes meanwhile.
    std::uint32_t length = 0;
    QString folder;
    if (const QString problem = monitoringStartProblem(&length, &folder); !problem.isEmpty()) {
        showNotice(QStringLiteral("監視未開始：") + problem);
        qCWarning(lcMonitor).noquote() << "monitoring not started:" << ui->Edit2->text() << ui->Edit1->text();
        return false;
    }
    monitoringLength_ = length;
    monitoringFolder_ = folder;
    monitoringWindow_ = deviceOpen() ? CaptureWindowHandle : 0;
    earlyEnd_.clear();
    // The current window gets the segments' setup at once; later ones at their first segment.
    if (capture::capCaptureGetSetup(CaptureWindowHandle, &CaptureSetup, capture::kCaptureParmsSize) != 0) {
        if (!userSettings_.known())
            userSettings_.takeFrom(CaptureSetup); // what single recordings get back
        app::applySegmentSetup(CaptureSetup, monitoringLength_);
        capture::capCaptureSetSetup(CaptureWindowHandle, &CaptureSetup, capture::kCaptureParmsSize);
    }
    forgetSegmentFolder();
    monitoringWaitsFor_.clear();
    Timer1->start();
    ui->Button9->setText(kStopCaption);
    qCInfo(lcMonitor).noquote() << "monitoring started: folder" << folder << "segments of" << monitoringLength_ << "s";
    if (!deviceOpen())
        monitoringWaits(QStringLiteral("尚未開啟設備"));
    else
        showNotice(QStringLiteral("監視中：每段 %1 秒").arg(monitoringLength_));
    makeMonitoringFolder(folder);
    return true;
}

void TForm1::stopMonitoring()
{
    if (!monitoring())
        return;
    qCInfo(lcMonitor) << "monitoring stopped";
    Timer1->stop();
    const platform::HWND window = recordingWindow();
    capture::capCaptureStop(window);
    // The window gets the user's settings back for what is recorded next.
    capture::CAPTUREPARMS setup{};
    if (userSettings_.known() && capture::capCaptureGetSetup(window, &setup, capture::kCaptureParmsSize) != 0) {
        userSettings_.applyTo(setup);
        capture::capCaptureSetSetup(window, &setup, capture::kCaptureParmsSize);
    }
    ui->Button9->setText(kStartCaption);
    monitoringStopped();
    if (!monitoringWaitsFor_.isEmpty())
        showNotice(earlyEnd_);
    monitoringWaitsFor_.clear();
    monitoringWindow_ = 0;
}

platform::HWND TForm1::recordingWindow() const
{
    return monitoring() && monitoringWindow_ != 0 ? monitoringWindow_ : CaptureWindowHandle;
}

void TForm1::startMonitoring(const QString& folder, int lengthSeconds)
{
    ui->Edit1->setText(folder);
    ui->Edit2->setText(QString::number(lengthSeconds));
    startMonitoring(); // nobody may be there to answer a question
}

bool TForm1::monitoringOn() const { return monitoring(); }

void TForm1::Timer1Timer()
{
    StartNextSegment();
}

void TForm1::StartNextSegment()
{
    if (segmentStepRunning || !monitoring())
        return;
    const SegmentStepGuard guard;

    // Monitoring keeps to its window; it takes the current one only when it has none open.
    if (monitoringWindow_ == 0 && deviceOpen())
        monitoringWindow_ = CaptureWindowHandle;
    const platform::HWND window = monitoringWindow_;
    if (window == 0) {
        monitoringWaits(QStringLiteral("尚未開啟設備"));
        return;
    }
    capture::CAPSTATUS status{};
    if (capture::capGetStatus(window, &status, capture::kCapStatusSize) == 0)
        return;
    if (status.fCapturingNow != 0)
        return;

    ui->Label4->setText(ui->Label4->text() == QStringLiteral("\\") ? QStringLiteral("/")
                                                                   : QStringLiteral("\\"));

    // Loop recording makes room and the day folder first, in the folder taken at the start;
    // the whole name is handed over, however long.
    const QString folder = prepareSegmentFolder(monitoringFolder_);
    if (folder.isNull())
        return;
    // The window may be one made since monitoring started (設定格式, or 開啟設備 after the
    // device was closed): it gets the segments' length and no confirmation. Sent only when it
    // differs, so that a segment that follows another starts without delay.
    capture::CAPTUREPARMS setup{};
    if (capture::capCaptureGetSetup(window, &setup, capture::kCaptureParmsSize) != 0) {
        if (!userSettings_.known())
            userSettings_.takeFrom(setup);
        capture::CAPTUREPARMS wanted = setup;
        app::applySegmentSetup(wanted, monitoringLength_);
        if (std::memcmp(&wanted, &setup, sizeof setup) != 0)
            capture::capCaptureSetSetup(window, &wanted, capture::kCaptureParmsSize);
    }

    // A refusal comes back through the capture window's error report (CaptureError), which
    // shows why monitoring waits; no box, so the stop button and Esc always answer, and the
    // next tick tries again.
    origin_ = RecordingOrigin::Segment;
    const QString segment = storage::freeSegmentFileName(folder, storage::segmentClock());
    const QByteArray name = platform::fileNameOf(segment);
    segmentLeaf_ = segment.mid(segment.lastIndexOf(u'/') + 1);
    if (capture::capFileSetCaptureFile(window, name.constData()) != 0) {
        giveSegmentMark(window);
        const bool started = capture::capCaptureSequence(window) != 0;
        qCInfo(lcMonitor).noquote() << (started ? "segment:" : "segment did not start:") << QString::fromUtf8(name);
    } else {
        qCInfo(lcMonitor).noquote() << "segment file refused:" << QString::fromUtf8(name);
    }
}

void TForm1::monitoringWaits(const QString& why, const QString& streak)
{
    const QString key = streak.isEmpty() ? why : streak;
    if (key != monitoringWaitsFor_)
        qCWarning(lcMonitor).noquote() << "monitoring waits:" << why;
    monitoringWaitsFor_ = key;
    showMonitoringNotice(QStringLiteral("監視等待中：") + why);
}

void TForm1::showMonitoringNotice(const QString& text)
{
    showNotice(earlyEnd_.isEmpty() ? text : text + QStringLiteral("　") + earlyEnd_);
}

void TForm1::FormKeyPress(char& Key)
{
    if (Key == kEscape && monitoring())
        Button9Click();
}
