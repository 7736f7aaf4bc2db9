// Monitoring: back-to-back recordings of a set length into one folder. The caption of
// Button9 is the state; while it reads "停止監視", every tick of Timer1 starts the next
// segment as soon as the capture window is no longer recording.
#include "capture/capture_ops.h"
#include "log.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "platform/str_to_int.h"
#include "segment_name.h"
#include "ui_unit1.h"
#include "unit1.h"

#include <QTimer>

namespace {

const QString kStartCaption = QStringLiteral("開始監視");
const QString kStopCaption = QStringLiteral("停止監視");
constexpr char kEscape = 27;

// A segment step can open a modal window (whatever the capture window shows while it
// starts, such as its confirmation), whose event loop goes on delivering ticks. A tick that arrives
// meanwhile does nothing, so errors never pile up and no segment starts inside another
// one's start; the first tick after the window closes tries again.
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
    platform::runHandler([this] {
        if (ui->Button9->text() == kStartCaption) {
            capture::capCaptureGetSetup(CaptureWindowHandle, &CaptureSetup, capture::kCaptureParmsSize);
            // A negative length keeps its two's-complement bits (-1 is 4294967295 seconds).
            CaptureSetup.wTimeLimit = static_cast<std::uint32_t>(platform::strToInt(ui->Edit2->text()));
            CaptureSetup.fLimitEnabled = 1;
            capture::capCaptureSetSetup(CaptureWindowHandle, &CaptureSetup, capture::kCaptureParmsSize);
            makeDefaultMonitoringFolder();
            forgetSegmentFolder();
            monitoringWaitsFor_.clear();
            Timer1->start();
            ui->Button9->setText(kStopCaption);
            qCInfo(lcMonitor).noquote() << "monitoring started: folder" << ui->Edit1->text() << "segments of"
                                        << CaptureSetup.wTimeLimit << "s";
        } else {
            qCInfo(lcMonitor) << "monitoring stopped";
            Timer1->stop();
            capture::capCaptureStop(CaptureWindowHandle);
            ui->Button9->setText(kStartCaption);
            if (!monitoringWaitsFor_.isEmpty())
                showNotice(QString());
            monitoringWaitsFor_.clear();
        }
    });
}

void TForm1::startMonitoring(const QString& folder, int lengthSeconds)
{
    ui->Edit1->setText(folder);
    ui->Edit2->setText(QString::number(lengthSeconds));
    if (!monitoringOn())
        Button9Click();
}

bool TForm1::monitoringOn() const { return ui->Button9->text() == kStopCaption; }

void TForm1::Timer1Timer()
{
    StartNextSegment();
}

void TForm1::StartNextSegment()
{
    if (segmentStepRunning)
        return;
    const SegmentStepGuard guard;

    capture::CAPSTATUS status{};
    if (capture::capGetStatus(CaptureWindowHandle, &status, capture::kCapStatusSize) == 0)
        return;
    if (status.fCapturingNow != 0)
        return;

    ui->Label4->setText(ui->Label4->text() == QStringLiteral("\\") ? QStringLiteral("/")
                                                                   : QStringLiteral("\\"));

    // The folder is read anew for every segment; the whole name is handed over, however long.
    // A refusal comes back through the capture window's error report (CaptureError), which
    // shows why monitoring waits; no box, so the stop button and Esc always answer, and the
    // next tick tries again.
    const QString folder = prepareSegmentFolder(ui->Edit1->text());
    if (folder.isNull())
        return;
    origin_ = RecordingOrigin::Segment;
    const QString segment = app::freeSegmentFileName(folder, app::segmentClock());
    const QByteArray name = platform::fileNameOf(segment);
    segmentLeaf_ = segment.mid(segment.lastIndexOf(u'/') + 1);
    if (capture::capFileSetCaptureFile(CaptureWindowHandle, name.constData()) != 0) {
        const bool started = capture::capCaptureSequence(CaptureWindowHandle) != 0;
        qCInfo(lcMonitor).noquote() << (started ? "segment:" : "segment did not start:") << QString::fromUtf8(name);
    } else {
        qCInfo(lcMonitor).noquote() << "segment file refused:" << QString::fromUtf8(name);
    }
}

void TForm1::FormKeyPress(char& Key)
{
    if (Key == kEscape && ui->Button9->text() == kStopCaption)
        Button9Click();
}
