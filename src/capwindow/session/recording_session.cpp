#include "capwindow/session/recording_session.h"

#include "capture/capture_messages.h"
#include "capwindow/capture_defaults.h"
#include "capwindow/capture_file_check.h"
#include "capwindow/media/log.h"
#include "capwindow/recording/unpublished_file.h"
#include "capwindow/session/recording_reports.h"

#include <utility>

namespace capwindow {

namespace {
// Posts a call from a recorder's or the driver's thread to the UI thread; it is dropped when
// the relay has been cut, or the session has gone by the time it would run. Touches nothing
// of the session on the calling thread.
struct UiPoster {
    std::weak_ptr<UiRelay> relay;
    std::weak_ptr<const bool> alive;

    void operator()(std::function<void()> call) const
    {
        if (auto r = relay.lock())
            r->post([alive = alive, call = std::move(call)] {
                if (!alive.expired())
                    call();
            });
    }
};

void tell(const std::function<void()>& call)
{
    if (call)
        call();
}
} // namespace

RecordingSession::RecordingSession(RecordingFeed& feed, std::shared_ptr<UiRelay> relay, StartRecorder startRecorder,
                                   SessionHost host, int handOverKeepStreamMs)
    : feed_(feed),
      relay_(std::move(relay)),
      startRecorder_(std::move(startRecorder)),
      host_(std::move(host)),
      abortWatch_([this](StopReason reason) { stop(reason); })
{
    handOverTimer_.setSingleShot(true);
    handOverTimer_.setInterval(handOverKeepStreamMs);
    QObject::connect(&handOverTimer_, &QTimer::timeout, &handOverTimer_, [this] { endHandOverIfIdle(); });
    quietTimer_.setInterval(250);
    QObject::connect(&quietTimer_, &QTimer::timeout, &quietTimer_, [this] { feed_.endIfQuiet(steadyNowUs()); });
}

RecordingSession::~RecordingSession()
{
    host_ = {}; // the window may be half gone
    endNow(StopReason::Destroyed);
}

bool RecordingSession::start(DeviceConnection& connection, const RecordingRequest& request)
{
    if (state_ != State::Idle || !startRecorder_)
        return false;
    state_ = State::Starting; // keeps the stream while it is being set up
    tell(host_.streamUseChanged);
    connection.askInterval(usableFramePeriodUs(request.setup));
    const VideoFormat input = connection.format();
    const bool framesCame = host_.framesSinceLoss && host_.framesSinceLoss();
    if (!connection.deviceStreaming() && !framesCame) {
        const std::string why = "the device is not streaming";
        refuse(why, QStringLiteral("recording not started: %1, file %2")
                        .arg(QString::fromStdString(why), QString::fromStdString(request.path)));
        if (host_.error)
            host_.error(capture::kCapErrorRecordingNotStarted, "無法開始錄影：裝置沒有送出畫面。");
        return false;
    }

    RecorderConfig config = recorderConfigFor(request, input, connection.compression(),
                                              host_.sound ? host_.sound() : nullptr,
                                              feed_.handOverQueueRoom(input.frameIntervalUs));
    const std::uint64_t id = ++recordingId_;
    const UiPoster post{relay_, alive_};
    // The end line is written here, on the recorder's thread, so that every ending has
    // one, including those the session no longer waits for (disconnect, destruction).
    auto finished = [post, this, id, file = config.path](const RecorderResult& result) {
        if (result.created) // a file never made gets its refusal line instead
            logRecordingEnd(result.file.empty() ? file : result.file, result);
        post([this, id, result] { onFinished(id, result); });
    };
    config.onFileCreated = [post, this, id, startLine = recordingStartLine(config)] {
        qCInfo(lcCapture).noquote() << startLine;
        post([this, id] { onFileCreated(id); });
    };
    config.onFileNamed = [post, this, id](const std::string& file) { post([this, id, file] { onFileNamed(id, file); }); };
    Error error;
    std::unique_ptr<Recorder> recorder = startRecorder_(config, finished, &error);
    if (!recorder)
        return refuse(error.text, QStringLiteral("recording not started: file \"%1\": %2")
                                      .arg(QString::fromStdString(config.path), QString::fromStdString(error.text)));

    recorder_ = std::move(recorder);
    rate_.starting(config.compression, config.input);
    path_ = config.path;
    state_ = State::Running;
    lastStats_ = {};
    fileMade_ = false;
    handOverTimer_.stop();
    const FeedPlan plan = feedPlanFor(config);
    feed_.attach(*recorder_, plan, [post, this, id] { post([this, id] { onTimeLimitReached(id); }); });
    if (plan.slotLimit)
        quietTimer_.start();
    if (config.compression.codec == Codec::H264Copy)
        connection.driver().requestKeyFrame(); // the file can begin only at one
    abortWatch_.arm(abortSettingsFor(request.setup));
    return true;
}

bool RecordingSession::refuse(const std::string& streak, const QString& line)
{
    refusals_.log(streak, line);
    state_ = State::Idle;
    tell(host_.streamUseChanged); // a pending hand-over waits for another try until it expires
    return false;
}

bool RecordingSession::stop(StopReason reason)
{
    if (!recorder_)
        return false;
    abortWatch_.disarm();
    quietTimer_.stop();
    // A timed recording ended by hand is cut like one that reached its limit: the next
    // recording of the chain (monitoring's next segment) starts with the frames that follow.
    const bool byHand = reason == StopReason::Requested || reason == StopReason::AbortKey ||
                        reason == StopReason::AbortMouse;
    // (Its limit may have come first: then the feed has cut it already.)
    const bool cut = byHand && state_ == State::Running &&
                     (feed_.cut(reason, steadyNowUs()) || feed_.handOverPending());
    if (!cut)
        feed_.detach();
    recorder_->stop(reason);
    state_ = State::Stopping;
    return true;
}

void RecordingSession::endNow(StopReason reason)
{
    abortWatch_.disarm();
    quietTimer_.stop();
    if (recorder_)
        finishNow(reason);
    feed_.detach();
    handOverTimer_.stop();
}

void RecordingSession::formatChanging()
{
    stop(StopReason::Requested);
    feed_.detach();
}

void RecordingSession::finishNow(StopReason reason)
{
    stop(reason);
    recorder_->wait();
    const RecorderStats last = recorder_->stats();
    ++recordingId_; // its queued ending is now stale
    releaseRecorder(last);
}

// The feed must no longer point at the recorder (detached, or past its boundary).
void RecordingSession::releaseRecorder(const RecorderStats& last)
{
    lastStats_ = last;
    lastStats_.running = false;
    rate_.finished(lastStats_);
    recorder_.reset(); // joins the recorder's threads, which have finished the file
    state_ = State::Idle;
    tell(host_.recorderReleased);
}

void RecordingSession::onFileCreated(std::uint64_t id)
{
    if (id != recordingId_)
        return;
    fileMade_ = true;
    refusals_.end();
}

// The program is told where the recording goes once the file has its name: a taken name
// gives the next free one, and that is the file the user must be shown.
void RecordingSession::onFileNamed(std::uint64_t id, const std::string& file)
{
    if (id != recordingId_)
        return;
    if (host_.status)
        host_.status(capture::kCapStatusRecordingStarted, file);
}

// The feed has ended the recording at its boundary frame (it stopped the recorder); the
// session follows: the recorder is finishing its file.
void RecordingSession::onTimeLimitReached(std::uint64_t id)
{
    if (id != recordingId_ || state_ != State::Running)
        return;
    abortWatch_.disarm();
    quietTimer_.stop();
    state_ = State::Stopping;
}

void RecordingSession::onFinished(std::uint64_t id, const RecorderResult& result)
{
    if (id != recordingId_ || !recorder_)
        return;
    abortWatch_.disarm();
    quietTimer_.stop();
    // After a time limit, or a timed recording cut by hand, the feed holds the frames since
    // the cut for the next recording; any other ending leaves nothing to hand over.
    if (result.reason != StopReason::TimeLimit && !feed_.handOverPending()) {
        feed_.detach();
    } else {
        feed_.startHandOverClock(steadyNowUs());
        handOverTimer_.start();
    }
    releaseRecorder(result.stats);
    tell(host_.streamUseChanged);
    if (!result.created) {
        // Said once per streak of the same refusal: monitoring tries again at every tick.
        refusals_.log(std::to_string(result.error.code) + " " + folderOf(path_),
                      QStringLiteral("recording not started: file \"%1\": %2")
                          .arg(QString::fromStdString(path_), QString::fromStdString(result.error.text)));
        if (host_.error)
            host_.error(capture::kCapErrorRecordingNotStarted,
                        "無法開始錄影：" + fileProblemText(path_, result.error.code) + "。");
        return;
    }
    refusals_.end();
    if (!result.file.empty() && host_.status)
        host_.status(statusIdOfEnding(result.reason), result.file);
}

void RecordingSession::endHandOverIfIdle()
{
    if (state_ != State::Idle)
        return; // a new recording has taken the frames over
    feed_.dropHandOver();
    tell(host_.streamUseChanged);
}

bool RecordingSession::wantsStream() const
{
    return state_ != State::Idle || feed_.handOverPending();
}

bool RecordingSession::capturingNow() const
{
    return state_ != State::Idle && (fileMade_ || !refusals_.active());
}

RecorderStats RecordingSession::stats() const
{
    return recorder_ ? recorder_->stats() : lastStats_;
}

} // namespace capwindow
