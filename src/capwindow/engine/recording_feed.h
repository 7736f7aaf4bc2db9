#pragma once
// The driver-thread side of a window's recordings: which frames go to which recorder.
//
// A recording with a time limit ends exactly at a frame boundary decided here: a frame
// belongs to the recording when its slot, round((timestamp - first timestamp) / period),
// is below the limit's slot count. The first frame past the limit is not pushed; it and
// the frames after it are kept for the next recording: while the ended one is being
// finished, and then for one second after it has been reported ended (never more than
// a few seconds or kHandOverMaxFrames frames in all). A recording attached in that time
// starts with those frames, so a chain of timed recordings holds every frame once: none
// lost between two files, none in both.
//
// Threading: push() runs on the driver thread; everything else on the UI thread. The
// limit callback runs on the driver thread and must only post work elsewhere.
#include "capwindow/engine/frame.h"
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
};

// Slots of a time limit at a frame period: round(seconds * 1e6 / period).
std::uint64_t slotsForTimeLimit(std::uint32_t seconds, std::uint32_t periodUs);

class RecordingFeed {
public:
    static constexpr std::int64_t kHandOverWindowUs = 1'000'000;   // after the reported end
    static constexpr std::int64_t kHandOverMaxHoldUs = 3'000'000;  // after the boundary frame
    static constexpr std::size_t kHandOverMaxFrames = 256;

    explicit RecordingFeed(std::int64_t handOverWindowUs = kHandOverWindowUs,
                           std::int64_t handOverMaxHoldUs = kHandOverMaxHoldUs,
                           std::size_t handOverMaxFrames = kHandOverMaxFrames);

    // Starts feeding the recorder. Frames waiting for hand-over are pushed first; returns
    // how many. onLimit runs once, on the driver thread, when the limit's boundary frame
    // arrives (the recorder has then had all its frames and should be stopped).
    std::size_t attach(std::shared_ptr<Recorder> recorder, FeedPlan plan, std::function<void()> onLimit);

    // Stops feeding the current recorder; any hand-over is dropped.
    void detach();

    // Frames waiting for the next recording now.
    std::size_t handOverFrames() const;
    bool handOverPending() const;
    void dropHandOver();
    // The ended recording has been reported over at `nowUs` (steady clock): the hand-over
    // lasts one more window from then.
    void startHandOverClock(std::int64_t nowUs);

    void push(const FramePtr& frame);

private:
    enum class State { Idle, Feeding, HandOver };

    mutable std::mutex mutex_;
    State state_ = State::Idle;
    std::shared_ptr<Recorder> recorder_;
    FeedPlan plan_;
    std::function<void()> onLimit_;
    std::optional<std::int64_t> firstTimestampUs_;
    std::int64_t boundaryTimestampUs_ = 0;
    std::optional<std::int64_t> handOverEndsUs_; // set once the ended recording is reported
    std::deque<FramePtr> ring_;
    const std::int64_t handOverWindowUs_;
    const std::int64_t handOverMaxHoldUs_;
    const std::size_t handOverMaxFrames_;
};

} // namespace capwindow
