#pragma once
// The driver-thread side of a window's recordings: which frames go to which recorder.
//
// Each frame is placed here, on the recording's one SlotClock (by the device's frame number
// where it has one, by timestamp otherwise), and handed to the recorder with its place; a
// frame whose slot is taken (a camera faster than the file) is left out. A recording with a
// time limit ends exactly at a frame boundary decided here, and only here: a frame belongs to
// the recording when its slot is below the limit's slot count. The first frame past the limit
// stops the recorder (StopReason::TimeLimit) and reports the limit, as does a recording whose
// frames stopped coming (endIfQuiet). That frame is not pushed; it and
// the frames after it are kept for the next recording: while the ended one is being
// finished, and then for one second after it has been reported ended (never more than
// a few seconds or kHandOverMaxFrames frames in all). It holds at most kHandOverMaxBytes of
// them: a frame beyond that is not kept (the next recording leaves its slot empty, counted
// as dropped), while the hand-over goes on. A recording attached in that time
// starts with those frames, on the ended recording's clock cut at its limit (the chain's grid
// goes on: the new file begins where the last one ended, whatever the stamps of the frames
// around the boundary), so a chain of timed recordings holds every frame once, none lost
// between two files, none in both, and their sound meets at one instant.
//
// The feed does not own the recorder: its owner detaches the feed (or sees the hand-over
// begin) before it lets the recorder go.
//
// Threading: push() runs on the driver thread; everything else on the UI thread. The
// limit callback runs on the driver thread and must only post work elsewhere.
#include "capwindow/media/frame.h"
#include "capwindow/media/slot_clock.h"
#include "capwindow/recording/recorder.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace capwindow {

struct FeedPlan {
    std::uint32_t periodUs = 66667;
    std::optional<std::uint64_t> slotLimit; // frames of the recording; empty: no limit
    std::uint32_t deviceIntervalUs = 0;     // the device's frame interval (0: periodUs)
};

// The plan of a recording: the file's rate, the device's interval, and for a timed recording
// the slot at which the feed ends it (the recorder's time limit, counted on the feed's clock).
FeedPlan feedPlanFor(const RecorderConfig& config);

class RecordingFeed {
public:
    // The hand-over's timing, all of it.
    static constexpr std::int64_t kHandOverWindowUs = 1'000'000;   // after the reported end
    static constexpr std::int64_t kHandOverMaxHoldUs = 3'000'000;  // after the boundary frame
    static constexpr std::size_t kHandOverMaxFrames = 256;
    // As much as the recorder's queue holds: ten 4K raw frames, or about 190 of a 4K camera's
    // JPEG ones (at least the boundary frame is always kept).
    static constexpr std::size_t kHandOverMaxBytes = RecorderConfig::kDefaultQueueBytes;
    // How long the window keeps the device streaming for the next recording after the end
    // is reported: the hand-over window and a little more, so its last frame still arrives.
    static constexpr int kHandOverKeepStreamMs = int(kHandOverWindowUs / 1000) + 200;

    explicit RecordingFeed(std::int64_t handOverWindowUs = kHandOverWindowUs,
                           std::int64_t handOverMaxHoldUs = kHandOverMaxHoldUs,
                           std::size_t handOverMaxFrames = kHandOverMaxFrames,
                           std::size_t handOverMaxBytes = kHandOverMaxBytes);

    // Starts feeding the recorder. Frames waiting for hand-over are pushed first; returns
    // how many. onLimit runs once, on the driver thread (or in attach), when the limit's
    // boundary frame arrives: the recorder has then had all its frames and has been stopped.
    // The recorder must outlive the attachment.
    std::size_t attach(Recorder& recorder, FeedPlan plan, std::function<void()> onLimit);

    // Stops feeding the current recorder; any hand-over is dropped.
    void detach();

    // Ends a timed recording by hand (stop, abort key or button) as its limit would: the
    // recorder is stopped for `reason` after the last frame it was given, and the frames
    // from now on are kept for the next recording, whose first slot follows that frame's on
    // the same grid. So a chain cut at any moment loses and repeats no frame. `nowUs` is
    // the steady clock's time of the cut. False (nothing done) when no timed recording is
    // fed: the caller then detaches and stops the recorder itself.
    bool cut(StopReason reason, std::int64_t nowUs);

    // A timed recording whose frames stopped coming (a source gone quiet) ends this long
    // after its limit, counted from its first frame's arrival, or after its last frame's
    // arrival, whichever is later: the feed stops the recorder (TimeLimit, so the file has
    // the limit's length), runs the limit callback and hands over what comes next, on a
    // grid of its own. Its owner calls this now and then (`nowUs`: the steady clock); true
    // when it ended the recording now.
    static constexpr std::int64_t kQuietGraceUs = 1'000'000;
    bool endIfQuiet(std::int64_t nowUs);

    // Frames waiting for the next recording now, and frames not kept for it (over
    // kHandOverMaxBytes) since the hand-over began.
    std::size_t handOverFrames() const;
    std::size_t handOverFramesNotKept() const;
    // Queue room a recording attached now needs for the carried frames and those that come
    // while it starts, at the device's frame interval.
    std::size_t handOverQueueRoom(std::uint32_t frameIntervalUs) const;
    bool handOverPending() const;
    void dropHandOver();
    // The timed recording has been reported over at `nowUs` (steady clock): the hand-over
    // lasts one more window from then.
    void startHandOverClock(std::int64_t nowUs);

    void push(const FramePtr& frame);

private:
    enum class State { Idle, Feeding, HandOver };

    // Feeds one frame to the recorder, or starts the hand-over at it; true while feeding.
    bool feedLocked(const FramePtr& frame, std::function<void()>& limitNow);
    // Keeps a frame for the next recording, within the byte bound.
    void keepLocked(const FramePtr& frame);
    void clearRingLocked();

    mutable std::mutex mutex_;
    State state_ = State::Idle;
    Recorder* recorder_ = nullptr;
    FeedPlan plan_;
    std::function<void()> onLimit_;
    std::optional<SlotClock> clock_;
    std::optional<SlotClock> chain_; // the next recording's clock, while a boundary frame is handed over
    std::int64_t boundaryTimestampUs_ = 0;
    std::optional<std::int64_t> handOverEndsUs_; // set once the ended recording is reported
    std::optional<std::int64_t> firstFedUs_, lastFedUs_; // arrivals (steady clock) while feeding
    std::deque<FramePtr> ring_;
    std::size_t ringBytes_ = 0;
    std::size_t notKept_ = 0;
    const std::int64_t handOverWindowUs_;
    const std::int64_t handOverMaxHoldUs_;
    const std::size_t handOverMaxFrames_;
    const std::size_t handOverMaxBytes_;
};

} // namespace capwindow
