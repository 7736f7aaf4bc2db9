/*
 * Passes the frames of a stream to a recorder and carries them over to the next recording when one
 * ends. In Feeding, each frame gets a slot from clock_ and goes to recorder_; at the slot limit,
 * or through cut() or endIfQuiet(), the state becomes HandOver and frames gather in ring_.
 * attach() then feeds them to the next recorder before live ones, on the same slot grid if chain_
 * fits. If no recorder comes in time, push() drops them and goes Idle. Methods ending in Locked
 * need mutex_ held, and the limit callback is called after it is released.
 */
#include "capwindow/engine/recording_feed.h"

#include <algorithm>

namespace capwindow {

FeedPlan feedPlanFor(const RecorderConfig& config)
{
    FeedPlan plan;
    plan.periodUs = config.microSecPerFrame;
    plan.deviceIntervalUs = config.input.frameIntervalUs;
    // Without a limit the recording never enters HandOver: feedLocked(), cut() and endIfQuiet()
    // all test for it.
    plan.slotLimit = timeLimitSlots(config);
    return plan;
}

RecordingFeed::RecordingFeed(std::int64_t handOverWindowUs, std::int64_t handOverMaxHoldUs,
                             std::size_t handOverMaxFrames, std::size_t handOverMaxBytes)
    : handOverWindowUs_(handOverWindowUs), handOverMaxHoldUs_(handOverMaxHoldUs),
      handOverMaxFrames_(handOverMaxFrames), handOverMaxBytes_(handOverMaxBytes)
{
}

void RecordingFeed::keepLocked(const FramePtr& frame)
{
    const std::size_t bytes = frame->data.size();
    // The first frame is kept whatever its size, so the ring is never empty for the byte limit
    // alone. With a limit of 100 and 90 held, a frame of 20 is left out and counted, while one of
    // 10 still fits.
    if (!ring_.empty() && ringBytes_ + bytes > handOverMaxBytes_) {
        ++notKept_;
        return;
    }
    ring_.push_back(frame);
    ringBytes_ += bytes;
}

void RecordingFeed::clearRingLocked()
{
    ring_.clear();
    ringBytes_ = 0;
}

// Returns false when the frame ended the recording. The callback is then moved into `limitNow` for
// the caller to run once mutex_ is free.
bool RecordingFeed::feedLocked(const FramePtr& frame, std::function<void()>& limitNow)
{
    // The time of arrival, not the frame's timestamp: endIfQuiet() measures silence by it.
    lastFedUs_ = steadyNowUs();
    if (!firstFedUs_)
        firstFedUs_ = lastFedUs_;
    // The clock as it stood before this frame: the next recording's goes on from it.
    std::optional<SlotClock> before;
    if (plan_.slotLimit)
        before.emplace(*clock_);
    const std::optional<SlotPlace> place = clock_->place(*frame);
    if (!place)
        return true; // its slot is taken (a camera faster than the file): left out, not lost
    // Slots count from 0, so a limit of 300 records slots 0 to 299, and the first frame at 300 or
    // beyond belongs to the next recording.
    if (plan_.slotLimit && std::uint64_t(place->slot) >= *plan_.slotLimit) {
        // The end of the recording: the recorder has had every frame of it.
        recorder_->stop(StopReason::TimeLimit);
        state_ = State::HandOver;
        // Continued from the limit and not from this frame's slot, so a late frame leaves its gap
        // in the next recording instead of shifting the grid.
        chain_.emplace(before->continuedAt(std::int64_t(*plan_.slotLimit)));
        boundaryTimestampUs_ = frame->timestampUs;
        handOverEndsUs_.reset();
        clearRingLocked();
        // Reset before this frame is kept, as it is the first of the new hand-over.
        notKept_ = 0;
        keepLocked(frame);
        recorder_ = nullptr;
        limitNow = std::move(onLimit_);
        onLimit_ = nullptr;
        return false;
    }
    recorder_->pushFrame(frame, *place);
    return true;
}

std::size_t RecordingFeed::attach(Recorder& recorder, FeedPlan plan, std::function<void()> onLimit)
{
    std::function<void()> limitNow;
    std::size_t handedOver = 0;
    {
        std::lock_guard lock(mutex_);
        // Taken out first, because feedLocked() may reach the limit and fill ring_ anew while
        // these frames are still being fed.
        std::deque<FramePtr> carried;
        if (state_ == State::HandOver)
            carried.swap(ring_);
        clearRingLocked();
        // Only the address is kept, so the recorder must stay alive until the limit, cut(),
        // endIfQuiet(), detach() or another attach() lets go of it.
        recorder_ = &recorder;
        plan_ = plan;
        onLimit_ = std::move(onLimit);
        // A recording that takes over a chain goes on on its grid, so that its picture and
        // its sound begin where the last one's ended, even when the frame at the boundary
        // came late.
        if (state_ == State::HandOver && chain_ && chain_->periodUs() == plan_.periodUs &&
            chain_->deviceIntervalUs() == (plan_.deviceIntervalUs ? plan_.deviceIntervalUs : plan_.periodUs))
            clock_.emplace(*chain_);
        else
            clock_.emplace(plan_.periodUs, plan_.deviceIntervalUs);
        chain_.reset();
        firstFedUs_.reset();
        lastFedUs_.reset();
        state_ = State::Feeding;
        // The carried frames go through the same rule as live ones (a limit shorter than
        // the carried second ends the recording among them, and the rest carry on).
        while (!carried.empty()) {
            FramePtr frame = std::move(carried.front());
            carried.pop_front();
            ++handedOver;
            if (!feedLocked(frame, limitNow))
                break;
        }
        // If the limit fell among the carried frames, the rest queue up behind the boundary frame.
        // With 30 carried, one per slot from 0, and a limit of 10, the eleventh ends the
        // recording: 11 are returned and 20 wait in the ring.
        for (auto& frame : carried)
            keepLocked(frame);
    }
    // Called with mutex_ released, so that the callback may use this feed, for instance to attach
    // the next recorder.
    if (limitNow)
        limitNow();
    return handedOver;
}

void RecordingFeed::detach()
{
    std::lock_guard lock(mutex_);
    // The recorder is let go without being stopped, and the limit callback is dropped uncalled.
    recorder_ = nullptr;
    chain_.reset();
    clearRingLocked();
    state_ = State::Idle;
    onLimit_ = nullptr;
}

bool RecordingFeed::cut(StopReason reason, std::int64_t nowUs)
{
    std::lock_guard lock(mutex_);
    if (state_ != State::Feeding || !recorder_ || !plan_.slotLimit)
        return false;
    recorder_->stop(reason);
    state_ = State::HandOver;
    // After last slot 41 the next recording goes on at 42. If no frame was placed there is no grid
    // to continue, and the next one starts its own.
    if (clock_ && clock_->started())
        chain_.emplace(clock_->continuedAt(clock_->lastSlot() + 1));
    else
        chain_.reset();
    boundaryTimestampUs_ = nowUs;
    handOverEndsUs_.reset();
    clearRingLocked();
    notKept_ = 0;
    recorder_ = nullptr;
    // Dropped uncalled: the caller ended the recording and knows it from the result.
    onLimit_ = nullptr;
    return true;
}

bool RecordingFeed::endIfQuiet(std::int64_t nowUs)
{
    std::function<void()> limitNow;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Feeding || !recorder_ || !plan_.slotLimit || !firstFedUs_)
            return false;
        // In microseconds: 300 slots of 33333 make 9999900.
        const std::int64_t limitUs = std::int64_t(*plan_.slotLimit) * std::int64_t(plan_.periodUs);
        // Counts from the later of the planned end and the last frame. While frames still arrive
        // the deadline moves on, and feedLocked() is left to end the recording at the exact slot.
        if (nowUs < std::max(*firstFedUs_ + limitUs, *lastFedUs_) + kQuietGraceUs)
            return false;
        recorder_->stop(StopReason::TimeLimit);
        state_ = State::HandOver;
        chain_.reset(); // frames stopped coming: the next recording starts at its first
        boundaryTimestampUs_ = nowUs;
        handOverEndsUs_.reset();
        clearRingLocked();
        notKept_ = 0;
        recorder_ = nullptr;
        limitNow = std::move(onLimit_);
        onLimit_ = nullptr;
    }
    if (limitNow)
        limitNow();
    return true;
}

std::size_t RecordingFeed::handOverFrames() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::HandOver ? ring_.size() : 0;
}

std::size_t RecordingFeed::handOverFramesNotKept() const
{
    std::lock_guard lock(mutex_);
    return notKept_;
}

std::size_t RecordingFeed::handOverQueueRoom(std::uint32_t frameIntervalUs) const
{
    std::lock_guard lock(mutex_);
    if (state_ != State::HandOver)
        return 0;
    // The floor of 1000 avoids a division by zero. With a window of 1000000 and an interval of
    // 33333, growth is 30 + 8; with 12 frames held that gives 50, unless handOverMaxFrames_ is
    // lower.
    const std::int64_t interval = std::max<std::int64_t>(1000, frameIntervalUs);
    const std::size_t growth = std::size_t(handOverWindowUs_ / interval) + 8;
    return std::min(handOverMaxFrames_, ring_.size() + growth);
}

bool RecordingFeed::handOverPending() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::HandOver;
}

void RecordingFeed::dropHandOver()
{
    std::lock_guard lock(mutex_);
    if (state_ != State::HandOver)
        return;
    clearRingLocked();
    chain_.reset();
    state_ = State::Idle;
}

void RecordingFeed::startHandOverClock(std::int64_t nowUs)
{
    std::lock_guard lock(mutex_);
    // Only the first call sets the end; later ones do not extend it.
    if (state_ == State::HandOver && !handOverEndsUs_)
        handOverEndsUs_ = nowUs + handOverWindowUs_;
}

void RecordingFeed::push(const FramePtr& frame)
{
    std::function<void()> limitNow;
    {
        std::lock_guard lock(mutex_);
        switch (state_) {
        case State::Idle:
            return;
        case State::HandOver:
            if ((handOverEndsUs_ && frame->timestampUs >= *handOverEndsUs_)
                || frame->timestampUs - boundaryTimestampUs_ >= handOverMaxHoldUs_
                || ring_.size() >= handOverMaxFrames_) {
                // The whole ring goes, not just its oldest frames: without the frames at the
                // boundary the next recording could not join the last one. Later frames are
                // ignored until attach().
                clearRingLocked();
                chain_.reset();
                state_ = State::Idle;
            } else {
                keepLocked(frame);
            }
            return;
        case State::Feeding:
            feedLocked(frame, limitNow);
            break;
        }
    }
    if (limitNow)
        limitNow();
}

} // namespace capwindow
