#include "capwindow/engine/recording_feed.h"

#include <algorithm>

namespace capwindow {

RecordingFeed::RecordingFeed(std::int64_t handOverWindowUs, std::int64_t handOverMaxHoldUs,
                             std::size_t handOverMaxFrames)
    : handOverWindowUs_(handOverWindowUs), handOverMaxHoldUs_(handOverMaxHoldUs),
      handOverMaxFrames_(handOverMaxFrames)
{
}

bool RecordingFeed::feedLocked(const FramePtr& frame, std::function<void()>& limitNow)
{
    // A frame the clock leaves out still goes to the recorder, whose own clock leaves it out too.
    const std::optional<std::int64_t> slot = clock_->place(*frame);
    if (slot && plan_.slotLimit && std::uint64_t(*slot) >= *plan_.slotLimit) {
        state_ = State::HandOver;
        boundaryTimestampUs_ = frame->timestampUs;
        handOverEndsUs_.reset();
        ring_.push_back(frame);
        recorder_ = nullptr;
        limitNow = std::move(onLimit_);
        onLimit_ = nullptr;
        return false;
    }
    recorder_->pushFrame(frame);
    return true;
}

std::size_t RecordingFeed::attach(Recorder& recorder, FeedPlan plan, std::function<void()> onLimit)
{
    std::function<void()> limitNow;
    std::size_t handedOver = 0;
    {
        std::lock_guard lock(mutex_);
        std::deque<FramePtr> carried;
        if (state_ == State::HandOver)
            carried.swap(ring_);
        ring_.clear();
        recorder_ = &recorder;
        plan_ = plan;
        onLimit_ = std::move(onLimit);
        clock_.emplace(plan_.periodUs, plan_.deviceIntervalUs);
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
        for (auto& frame : carried)
            ring_.push_back(std::move(frame));
    }
    if (limitNow)
        limitNow();
    return handedOver;
}

void RecordingFeed::detach()
{
    std::lock_guard lock(mutex_);
    recorder_ = nullptr;
    ring_.clear();
    state_ = State::Idle;
    onLimit_ = nullptr;
}

std::size_t RecordingFeed::handOverFrames() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::HandOver ? ring_.size() : 0;
}

std::size_t RecordingFeed::handOverQueueRoom(std::uint32_t frameIntervalUs) const
{
    std::lock_guard lock(mutex_);
    if (state_ != State::HandOver)
        return 0;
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
    ring_.clear();
    state_ = State::Idle;
}

void RecordingFeed::startHandOverClock(std::int64_t nowUs)
{
    std::lock_guard lock(mutex_);
    if (state_ == State::Feeding) {
        // The recorder ended at its limit without the boundary frame: what comes from now
        // on is the next recording's.
        state_ = State::HandOver;
        recorder_ = nullptr;
        onLimit_ = nullptr;
        ring_.clear();
        boundaryTimestampUs_ = nowUs;
        handOverEndsUs_.reset();
    }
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
                ring_.clear();
                state_ = State::Idle;
            } else {
                ring_.push_back(frame);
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
