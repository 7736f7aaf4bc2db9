#pragma once
// A capture window's recordings, one at a time: the recorder it owns, the feed that gives it
// the device's frames, the abort keys and mouse buttons, the hand-over of frames from a timed
// recording to the next, and the streak of refusals. The window keeps the messages, the
// device connection and the preview, and asks this class to start and end recordings.
//
// State: Idle → Starting → Running → Stopping → Idle.
//   Idle      no recording (frames may be held for the next one: the hand-over).
//   Starting  start() is setting one up; the window keeps the stream meanwhile.
//   Running   the recorder takes frames.
//   Stopping  it was asked to end and is finishing its file; its end comes back on the UI
//             thread, which lets the recorder go.
// A timed recording ends at the feed's boundary frame: the feed stops the recorder and the
// session follows (it ends recordings itself for every other reason, and a timed one ended
// by hand through the feed's cut, so that it hands over too). The frames after it
// wait for the next recording while the ended one is finished, and for
// RecordingFeed::kHandOverKeepStreamMs after it has been reported, during which the session
// still wants the stream.
//
// Threading: the UI thread, apart from the recorder's and the feed's callbacks, which only
// post to it through the relay. The session owns the recorder alone and lets it go on the UI
// thread, once the feed no longer points at it (detached, or past its boundary).
#include "capwindow/engine/device_hub.h"
#include "capwindow/engine/recording_feed.h"
#include "capwindow/recording/recorder.h"
#include "capwindow/session/abort_watch.h"
#include "capwindow/session/recording_setup.h"
#include "capwindow/session/recording_rate.h"
#include "capwindow/session/refusal_streak.h"
#include "capwindow/thread_relay.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace capwindow {

// What a session asks of its window and tells it, on the UI thread. Any may be empty.
struct SessionHost {
    // wantsStream() may have changed.
    std::function<void()> streamUseChanged;
    // A recorder was let go: its file is complete.
    std::function<void()> recorderReleased;
    // A capture error or status id and its text, for the program's callbacks.
    std::function<void(int id, const std::string& text)> error;
    std::function<void(int id, const std::string& text)> status;
    // The sound recordings take, asked once the stream is kept (the sound runs with it).
    std::function<std::shared_ptr<SoundFeed>()> sound;
    // A frame has reached the window since its device was last reported lost: the device
    // streams, even when the hub has not said so yet.
    std::function<bool()> framesSinceLoss;
};

class RecordingSession {
public:
    using StartRecorder =
        std::function<std::unique_ptr<Recorder>(const RecorderConfig&, Recorder::FinishedCallback, Error* error)>;
    enum class State { Idle, Starting, Running, Stopping };

    // The feed must outlive the session; calls come back to the relay's thread, and those
    // that arrive after the session has gone are dropped. `handOverKeepStreamMs`: how long the
    // stream is wanted for the next recording after a timed one is reported over.
    RecordingSession(RecordingFeed& feed, std::shared_ptr<UiRelay> relay, StartRecorder startRecorder,
                     SessionHost host, int handOverKeepStreamMs = RecordingFeed::kHandOverKeepStreamMs);
    // Finishes a recording still running (as endNow(Destroyed)), without telling the host.
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    State state() const { return state_; }
    bool idle() const { return state_ == State::Idle; }

    // Starts a recording from the connected device; false when it was refused (logged, and
    // the error callback told when the device sends no frames; a file that cannot be made is
    // refused later, as the recording's end).
    bool start(DeviceConnection& connection, const RecordingRequest& request);
    // Asks the recording to end for `reason`. A timed recording ended by hand (stop, abort
    // key or button) is cut by the feed after the last frame it was given, and the frames
    // after it wait for the next recording, as at a time limit; otherwise the feed lets the
    // recorder go at once and hands nothing over. False when there is no recorder.
    bool stop(StopReason reason);
    // Ends the recording and waits for its file; drops any hand-over (the device goes away).
    void endNow(StopReason reason);
    // A file holds one picture size: a format change ends the recording, and the frames kept
    // for the next one are of the old size.
    void formatChanging();

    // The device's stream is needed: a recording, or frames kept for the next one.
    bool wantsStream() const;
    // What the status shows as recording. While starts keep being refused (monitoring on a
    // full disk tries ten times a second), a new try counts only once its file is made.
    bool capturingNow() const;
    // The running recording's counts, or the last one's once it has ended.
    RecorderStats stats() const;
    // Bytes per second of recording at the current settings (recording_rate.h); 0 until known.
    std::uint32_t measuredBytesPerSecond() const { return rate_.bytesPerSecond(stats()); }

private:
    bool refuse(const std::string& streak, const QString& line);
    void finishNow(StopReason reason);
    void releaseRecorder(const RecorderStats& last);
    void onFileCreated(std::uint64_t id);
    void onFileNamed(std::uint64_t id, const std::string& file);
    void onTimeLimitReached(std::uint64_t id);
    void onFinished(std::uint64_t id, const RecorderResult& result);
    void endHandOverIfIdle();

    RecordingFeed& feed_;
    std::shared_ptr<UiRelay> relay_;
    StartRecorder startRecorder_;
    SessionHost host_;
    State state_ = State::Idle;
    std::unique_ptr<Recorder> recorder_;
    std::uint64_t recordingId_ = 0; // the recording whose posted calls still count
    std::string path_;              // the file the recording was asked for (its name may differ)
    bool fileMade_ = false;         // the running recording's file exists
    RecorderStats lastStats_;
    RecordingRate rate_;
    RefusalStreak refusals_;
    AbortWatch abortWatch_;
    QTimer handOverTimer_;
    QTimer quietTimer_; // a timed recording: asks the feed whether its frames stopped coming
    // Calls posted to the UI thread run only while this lives.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace capwindow
