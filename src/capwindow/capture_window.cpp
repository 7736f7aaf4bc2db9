#include "capwindow/capture_window.h"

#include "capture/capture_messages.h"
#include "capwindow/capture_defaults.h"
#include "capwindow/capture_file_check.h"
#include "capwindow/engine/latest_frame.h"
#include "capwindow/engine/recording_feed.h"
#include "capwindow/media/log.h"
#include "capwindow/preview/h264_preview_stream.h"
#include "capwindow/preview/preview_worker.h"
#include "capwindow/thread_relay.h"
#include "capwindow/watch/activity_tap.h"
#include "platform/handle_table.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace capwindow {

// The window's share of a device stream (driver thread, apart from formatChanging).
class WindowFrameSink : public FrameSink {
public:
    LatestFrame latest;
    RecordingFeed feed;
    ActivityTap activity; // measures only while a recording runs
    std::function<void()> lost;            // driver thread: posts to the window
    std::function<void()> changingFormat;  // UI thread
    std::atomic<bool> previewing{false};   // set by the UI thread: only the preview takes `latest`
    std::atomic<std::int64_t> lastFrameUs{0}; // when the last frame came (steady clock), for the stall watch

    // The device's H.264 preview, shared with the other windows on it (UI thread, while
    // connected).
    void setH264Stream(std::shared_ptr<H264PreviewStream> stream)
    {
        std::lock_guard lock(h264Mutex_);
        h264_.swap(stream);
    }

    // A frame has reached this window since the device was last reported lost. Set before
    // the frame goes anywhere, so a picture the window shows always means it can record.
    bool framesSinceLoss() const { return framesSinceLoss_.load(std::memory_order_acquire); }
    // The window no longer takes the stream (UI thread, after the hub stopped calling it).
    void streamLeft() { framesSinceLoss_.store(false, std::memory_order_release); }

    void onFrame(const FramePtr& frame) override
    {
        lastFrameUs.store(steadyNowUs(), std::memory_order_relaxed);
        if (!framesSinceLoss_.load(std::memory_order_relaxed))
            framesSinceLoss_.store(true, std::memory_order_release);
        feed.push(frame); // first: the recording never waits for the preview
        activity.offer(frame);
        if (!previewing.load(std::memory_order_relaxed))
            return;
        if (frame->format != PixelFormat::H264) {
            latest.store(frame);
            return;
        }
        // Queued for the device's decoding thread; the newest picture it has made is shown.
        std::shared_ptr<H264PreviewStream> stream;
        {
            std::lock_guard lock(h264Mutex_);
            stream = h264_;
        }
        if (!stream)
            return;
        stream->push(frame);
        if (FramePtr picture = stream->picture())
            latest.store(std::move(picture));
    }
    void onLost(const std::string& /*reason*/) override
    {
        framesSinceLoss_.store(false, std::memory_order_release);
        if (lost)
            lost();
    }
    void formatChanging() override
    {
        if (changingFormat)
            changingFormat();
    }

private:
    std::atomic<bool> framesSinceLoss_{false};
    std::mutex h264Mutex_;
    std::shared_ptr<H264PreviewStream> h264_;
};

namespace {
template <typename Record>
platform::LRESULT copyOut(const Record& from, platform::WPARAM size, platform::LPARAM to)
{
    if (size == 0 || to == 0)
        return 0;
    std::memcpy(reinterpret_cast<void*>(to), &from, std::min<std::size_t>(size, sizeof(Record)));
    return 1;
}

} // namespace

CaptureWindow::CaptureWindow(QWidget* parent, CaptureServices services)
    : QWidget(parent),
      services_(std::move(services)),
      relay_(std::make_shared<UiRelay>(this)),
      sink_(std::make_shared<WindowFrameSink>()),
      setup_(defaultCaptureSetup()),
      captureFile_(services_.defaultCaptureFile),
      sound_(relay_),
      session_(sink_->feed, relay_, services_.startRecorder,
               SessionHost{[this] { updateStreamUse(); },
                           [this] {
                               sink_->activity.fileEnded();
                               captureFileExists_ = regularFileExists(captureFile_);
                           },
                           [this](int id, const std::string& text) { reportError(id, text); },
                           [this](int id, const std::string& text) {
                               if (id == capture::kCapStatusRecordingStarted)
                                   sink_->activity.fileStarted(text);
                               reportStatus(id, text);
                           },
                           [this] { return sound_.feed(); },
                           [this] { return sink_->framesSinceLoss(); }})
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    captureFileExists_ = regularFileExists(captureFile_);

    std::weak_ptr<UiRelay> relay = relay_;
    sink_->lost = [relay, this] {
        if (auto r = relay.lock())
            r->post([this] { onDeviceLost(); });
    };
    previewWorker_ = std::make_unique<PreviewWorker>([relay, this] {
        if (auto r = relay.lock())
            r->post([this] { takeReadyPicture(); });
    });
    // A file holds one picture size: a format change ends the recording, and frames kept
    // for the next one are of the old size.
    sink_->changingFormat = [this] { session_.formatChanging(); };

    previewTimer_.setInterval(kDefaultPreviewRateMs);
    connect(&previewTimer_, &QTimer::timeout, this, &CaptureWindow::showLatestFrame);
    stallTimer_.setInterval(250);
    connect(&stallTimer_, &QTimer::timeout, this, &CaptureWindow::watchStalls);
    stallTimer_.start();
}

std::int64_t CaptureWindow::lastFrameUs() const { return sink_->lastFrameUs.load(std::memory_order_relaxed); }

CaptureWindow::~CaptureWindow()
{
    relay_->cut();
    previewWorker_.reset(); // waits for the picture it is making, if any
    session_.endNow(StopReason::Destroyed);
    connection_.reset(); // leaves the stream; the last window closes the device
}

void CaptureWindow::installProcedure()
{
    QPointer<CaptureWindow> self(this);
    platform::setWindowProc(platform::handleOf(this),
                            [self](platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
                                return self ? self->procedure(msg, wParam, lParam) : platform::LRESULT(0);
                            });
}

platform::LRESULT CaptureWindow::procedure(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    using namespace capture;
    switch (msg) {
    case WM_CAP_DRIVER_CONNECT:
        return connectDriver(wParam);
    case WM_CAP_DRIVER_DISCONNECT:
        return disconnectDriver();
    case WM_CAP_FILE_SET_CAPTURE_FILEA:
        return setCaptureFile(reinterpret_cast<const char*>(lParam), wParam == kCapFileMayReplace);
    case WM_CAP_FILE_GET_CAPTURE_FILEA: {
        if (lParam == 0 || wParam <= captureFile_.size())
            return 0; // a cut name would be another file's
        std::memcpy(reinterpret_cast<char*>(lParam), captureFile_.c_str(), captureFile_.size() + 1);
        return 1;
    }
    case WM_CAP_SET_CALLBACK_ERRORA:
        errorCallback_ = reinterpret_cast<CapCallback>(lParam);
        return 1;
    case WM_CAP_SET_CALLBACK_STATUSA:
        statusCallback_ = reinterpret_cast<CapCallback>(lParam);
        return 1;
    case WM_CAP_DLG_VIDEOFORMAT:
        return showFormatDialog();
    case WM_CAP_DLG_VIDEOSOURCE:
        return showSourceDialog();
    case WM_CAP_DLG_VIDEOCOMPRESSION:
        return showCompressionDialog();
    case WM_CAP_SET_PREVIEW:
        return setPreview(wParam != 0);
    case WM_CAP_SET_PREVIEWRATE:
        return setPreviewRate(unsigned(wParam));
    case WM_CAP_GET_STATUS:
        return getStatus(wParam, lParam);
    case WM_CAP_SEQUENCE:
        return startCapture();
    case WM_CAP_STOP:
        return stopCapture();
    case WM_CAP_GET_SEQUENCE_SETUP:
        return getSetup(wParam, lParam);
    case WM_CAP_SET_SEQUENCE_SETUP:
        return setSetup(wParam, lParam);
    case WM_CAP_SET_SEGMENT_MARK:
        return setSegmentMark(wParam, lParam);
    default:
        return 0;
    }
}

// --- Driver connection ---------------------------------------------------------------

platform::LRESULT CaptureWindow::connectDriver(std::size_t index)
{
    if (connection_)
        disconnectDriver();
    if (!services_.hub)
        return 0;
    connection_ = services_.hub->connect(index);
    if (!connection_)
        return 0;
    connectedIndex_ = index;
    formatKnown_ = true;
    // The device's sound, chosen once for the run: its own, else its paired input.
    CompressionSettings settings = connection_->compression();
    if (settings.sound.kind == SoundChoice::Kind::Automatic) {
        settings.sound = resolveSoundChoice(settings.sound, connection_->driver().hasOwnSound(),
                                            connection_->driver().busPath());
        connection_->setCompression(settings);
        qCInfo(lcDevice).noquote() << "sound for" << QString::fromStdString(connection_->driver().name()) << ":"
                                   << QString::fromStdString(settings.sound.description);
    }
    sink_->setH264Stream(H264PreviewStream::forDevice(&connection_->driver()));
    defaultCaptureAudio();
    defaultFrameRate();
    updateStreamUse();
    format_ = connection_->format();
    qCInfo(lcDevice).noquote() << "driver" << index << "connected:" << QString::fromStdString(connection_->driver().name())
                               << describeFormat(format_);
    return 1;
}

platform::LRESULT CaptureWindow::disconnectDriver()
{
    if (!connection_)
        return 0;
    session_.endNow(StopReason::Requested);
    format_ = connection_->format(); // reported on while disconnected
    qCInfo(lcDevice).noquote() << "driver disconnected:" << QString::fromStdString(connection_->driver().name());
    connection_.reset();
    sink_->setH264Stream(nullptr);
    updateStreamUse();
    clearPicture();
    return 1;
}

void CaptureWindow::updateStreamUse()
{
    const bool wanted = connection_ && (previewOn_ || session_.wantsStream());
    if (wanted && !connection_->usesStream()) {
        const StreamRequest request{usableFramePeriodUs(setup_), usableDeviceBuffers(setup_)};
        if (!connection_->addStreamUser(sink_, request))
            qCWarning(lcDevice).noquote() << "the device did not start streaming:" << QString::fromStdString(connection_->driver().name());
    } else if (!wanted && connection_ && connection_->usesStream()) {
        connection_->removeStreamUser();
    }
    if (!connection_ || !connection_->usesStream())
        sink_->streamLeft();
    const bool previewing = connection_ && previewOn_;
    sink_->previewing.store(previewing, std::memory_order_relaxed);
    if (previewing && !previewTimer_.isActive())
        previewTimer_.start();
    else if (!previewing)
        previewTimer_.stop();
    updateSound();
}

bool CaptureWindow::soundChosen() const
{
    return connection_ && connection_->compression().sound.inUse();
}

// Until the program sends a setup of its own, fCaptureAudio follows whether the device has
// a sound; from then on it is the program's word (0 records silently).
void CaptureWindow::defaultCaptureAudio()
{
    if (!setupSent_)
        setup_.fCaptureAudio = soundChosen() ? 1 : 0;
}

// Until the program sends a setup of its own, the rate is the one last chosen for the device
// in this run (in the format dialog or the capture settings of any window).
void CaptureWindow::defaultFrameRate()
{
    if (!setupSent_ && connection_->chosenIntervalUs() > 0)
        setup_.dwRequestMicroSecPerFrame = connection_->chosenIntervalUs();
}

// A recording keeps the sound it started with; a new choice takes effect between recordings.
void CaptureWindow::updateSound()
{
    if (!session_.idle() && sound_.feed())
        return;
    if (connection_ && connection_->usesStream() && setup_.fCaptureAudio)
        sound_.run(connection_->compression().sound);
    else
        sound_.stop();
}

// --- Preview ---------------------------------------------------------------------------

platform::LRESULT CaptureWindow::setPreview(bool on)
{
    previewOn_ = on;
    updateStreamUse();
    return connection_ ? 1 : 0;
}

platform::LRESULT CaptureWindow::setPreviewRate(unsigned intervalMs)
{
    previewTimer_.setInterval(int(std::max(1u, intervalMs)));
    return 1;
}

void CaptureWindow::showLatestFrame()
{
    const double level = sound_.takeLevel();
    if (level != soundLevel_ && (level >= 0 || soundLevel_ >= 0)) {
        soundLevel_ = level;
        update();
    }
    FramePtr frame = sink_->latest.load();
    const QSize area = previewArea();
    if (!frame || (frame == previewedFrame_ && area == previewedArea_))
        return;
    previewedFrame_ = frame;
    previewedArea_ = area;
    previewWorker_->show(std::move(frame), area);
}

void CaptureWindow::takeReadyPicture()
{
    if (std::optional<QImage> picture = previewWorker_->takePicture()) {
        picture_ = std::move(*picture);
        update();
    }
}

// What the window shows of itself, from its top-left corner (where the picture is drawn):
// a capture window made at a large picture's size is mostly cut off by the main window.
QSize CaptureWindow::previewArea() const
{
    const QRect seen = visibleRegion().boundingRect();
    if (seen.isEmpty())
        return {};
    return {seen.right() + 1, seen.bottom() + 1};
}

void CaptureWindow::clearPicture()
{
    sink_->latest.clear();
    previewedFrame_.reset();
    previewWorker_->clear();
    picture_ = QImage();
    update();
}

void CaptureWindow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull())
        painter.drawImage(0, 0, picture_); // from the top-left corner, at its own size or shrunk to fit
    if (soundLevel_ >= 0 && !picture_.isNull())
        paintSoundMeter(painter, QRect(QPoint(0, 0), picture_.size().boundedTo(size())));
}

// A thin bar in the picture's bottom-right corner: -60 dB to full scale, red near the top.
void CaptureWindow::paintSoundMeter(QPainter& painter, const QRect& picture) const
{
    const int height = std::min(80, picture.height() / 3), width = 8, margin = 6;
    if (height < 10)
        return;
    const QRect frame(picture.right() - margin - width, picture.bottom() - margin - height, width, height);
    const double db = soundLevel_ > 0 ? 20 * std::log10(soundLevel_) : -60;
    const double fill = std::clamp((db + 60) / 60, 0.0, 1.0);
    painter.fillRect(frame, QColor(0, 0, 0, 160));
    const int filled = int(std::lround(fill * (height - 2)));
    const QRect bar(frame.left() + 1, frame.bottom() - filled, width - 2, filled);
    painter.fillRect(bar, db > -3 ? QColor(230, 40, 40) : db > -12 ? QColor(240, 200, 40) : QColor(60, 200, 80));
}

// --- Status and setup --------------------------------------------------------------------

platform::LRESULT CaptureWindow::getStatus(platform::WPARAM size, platform::LPARAM record) const
{
    capture::CAPSTATUSEX extended{};
    capture::CAPSTATUS& status = extended.status;
    if (connection_) {
        status.uiImageWidth = std::uint32_t(connection_->format().width);
        status.uiImageHeight = std::uint32_t(connection_->format().height);
    } else if (formatKnown_) {
        status.uiImageWidth = std::uint32_t(format_.width);
        status.uiImageHeight = std::uint32_t(format_.height);
    }
    status.fLiveWindow = connection_ && previewOn_ ? 1 : 0;
    status.fCapFileExists = captureFileExists_ ? 1 : 0;
    const RecorderStats stats = session_.stats();
    status.dwCurrentVideoFrame = stats.framesWritten;
    status.dwCurrentVideoFramesDropped = stats.framesDropped;
    status.dwCurrentTimeElapsedMS = stats.elapsedMs;
    status.dwCurrentWaveSamples = static_cast<std::uint32_t>(stats.soundSamples);
    // While starts keep being refused, the status line stays at standby.
    status.fCapturingNow = session_.capturingNow() ? 1 : 0;
    status.wNumVideoAllocated = connection_ ? std::uint32_t(connection_->streamBuffers()) : 0;
    extended.dwFileKiB = std::uint32_t(std::min<std::uint64_t>(stats.fileBytes / 1024, UINT32_MAX));
    extended.dwBytesPerSecond = session_.measuredBytesPerSecond();
    return copyOut(extended, size, record);
}

platform::LRESULT CaptureWindow::getSetup(platform::WPARAM size, platform::LPARAM record) const
{
    return copyOut(setup_, size, record);
}

platform::LRESULT CaptureWindow::setSetup(platform::WPARAM size, platform::LPARAM record)
{
    if (size == 0 || record == 0)
        return 0;
    const std::uint32_t rateBefore = setup_.dwRequestMicroSecPerFrame;
    std::memcpy(&setup_, reinterpret_cast<const void*>(record), std::min<std::size_t>(size, sizeof setup_));
    setupSent_ = true;
    // A new rate is the device's for the run, as one chosen in the format dialog is.
    if (connection_ && setup_.dwRequestMicroSecPerFrame != rateBefore)
        connection_->chooseInterval(usableFramePeriodUs(setup_));
    updateSound();
    return 1;
}

platform::LRESULT CaptureWindow::setSegmentMark(platform::WPARAM size, platform::LPARAM record)
{
    if (record == 0) {
        segmentMark_.reset();
        return 1;
    }
    if (size != sizeof(capture::CAPSEGMENTMARK))
        return 0;
    capture::CAPSEGMENTMARK given{};
    std::memcpy(&given, reinterpret_cast<const void*>(record), sizeof given);
    capture::SegmentMark mark;
    std::memcpy(mark.token.data(), given.token, mark.token.size());
    mark.order = given.order;
    segmentMark_ = mark;
    return 1;
}

// --- Capture file --------------------------------------------------------------------------

// A refused name leaves the last good one in force, and says why.
platform::LRESULT CaptureWindow::setCaptureFile(const char* name, bool mayReplace)
{
    if (!name)
        return 0;
    const std::string path = absoluteCapturePath(name);
    if (const int problem = captureFileProblem(path)) {
        const std::string why = fileProblemText(path, problem);
        qCInfo(lcCapture).noquote() << "capture file refused:" << QString::fromStdString(path) << "-"
                                    << QString::fromStdString(why);
        reportError(capture::kCapErrorFileRefused, "無法使用錄影檔：" + why + "。");
        return 0;
    }
    captureFile_ = path;
    captureFileExists_ = regularFileExists(path);
    mayReplaceCaptureFile_ = mayReplace;
    segmentMark_.reset(); // a mark is given after the name it is for
    return 1;
}

void CaptureWindow::reportError(int id, const std::string& text)
{
    if (errorCallback_)
        errorCallback_(platform::handleOf(this), id, text.c_str());
}

void CaptureWindow::reportStatus(int id, const std::string& text)
{
    if (statusCallback_)
        statusCallback_(platform::handleOf(this), id, text.c_str());
}

// --- Dialogs -----------------------------------------------------------------------------

platform::LRESULT CaptureWindow::showFormatDialog()
{
    // Without a device the dialog still offers the cameras: a camera another program holds
    // leaves the window unconnected, and choosing another one is the way on.
    if (!services_.hub || !services_.videoFormatDialog)
        return 0;
    const CameraChoice cameras{services_.hub->devices(), connection_ ? connection_->key() : std::string()};
    if (!connection_ && cameras.cameras.empty())
        return 0;
    QPointer<CaptureWindow> self(this);
    std::vector<FormatOption> offered;
    VideoFormat current = format_;
    if (connection_) {
        offered = connection_->driver().formats();
        current = connection_->driver().format();
        current.frameIntervalUs = usableFramePeriodUs(setup_); // the rate recordings use
    }
    const std::optional<VideoFormatAnswer> chosen = services_.videoFormatDialog(this, cameras, offered, current);
    if (!self || !chosen)
        return 1; // the window went away while the dialog was open, or the user cancelled
    if (chosen->camera != cameras.current) {
        qCInfo(lcDevice).noquote() << "camera chosen:" << QString::fromStdString(chosen->camera);
        services_.hub->choose(chosen->camera);
        connectDriver(connection_ ? connectedIndex_ : 0);
        return 1;
    }
    if (!connection_)
        return 1;
    // The rate confirmed here is the one recordings use, here and in windows made later.
    if (chosen->rateChosen && chosen->format.frameIntervalUs > 0) {
        setup_.dwRequestMicroSecPerFrame = chosen->format.frameIntervalUs;
        connection_->chooseInterval(chosen->format.frameIntervalUs);
    }
    if (!(chosen->format == connection_->driver().format()))
        connection_->changeFormat(chosen->format);
    return 1;
}

platform::LRESULT CaptureWindow::showCompressionDialog()
{
    if (!connection_)
        return 0;
    QPointer<CaptureWindow> self(this);
    std::optional<CompressionSettings> chosen;
    // The dialog opens on what the next recording would use.
    CompressionSettings shown = connection_->compression();
    shown.codec = codecFor(shown, connection_->driver().format().format);
    if (services_.compressionDialog)
        chosen = services_.compressionDialog(this, shown, connection_->driver().format().format,
                                             soundChoicesFor(connection_->driver().hasOwnSound()));
    if (self && chosen && connection_) {
        connection_->setCompression(*chosen);
        defaultCaptureAudio();
        updateSound();
    }
    return 1;
}

platform::LRESULT CaptureWindow::showSourceDialog()
{
    if (!connection_)
        return 0;
    if (services_.videoSourceDialog)
        services_.videoSourceDialog(this, connection_->driver());
    return 1;
}

// --- Recording ---------------------------------------------------------------------------

platform::LRESULT CaptureWindow::startCapture()
{
    // A segment's mark covers the next try only, started or not.
    const std::optional<capture::SegmentMark> mark = std::exchange(segmentMark_, std::nullopt);
    if (!connection_ || !session_.idle() || !services_.startRecorder) {
        qCInfo(lcCapture).noquote() << "recording not started:" << (connection_ ? "already recording" : "no driver connected");
        return 0;
    }
    if (setup_.fMakeUserHitOKToCapture) {
        QPointer<CaptureWindow> self(this);
        const bool go = services_.confirmCapture && services_.confirmCapture(this);
        if (!self || !go || !connection_ || !session_.idle()) {
            qCInfo(lcCapture) << "recording not started: not confirmed";
            return 0;
        }
    }
    if (!session_.start(*connection_, RecordingRequest{captureFile_, mayReplaceCaptureFile_, setup_, mark}))
        return 0;
    mayReplaceCaptureFile_ = false; // the agreement covered this recording only
    return 1;
}

platform::LRESULT CaptureWindow::stopCapture()
{
    return session_.stop(StopReason::Requested) ? 1 : 0;
}

void CaptureWindow::onDeviceLost()
{
    session_.stop(StopReason::DeviceLost);
}

} // namespace capwindow
