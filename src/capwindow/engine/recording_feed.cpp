#include "capwindow/engine/recording_feed.h"

#include <cmath>

namespace capwindow {

std::uint64_t slotsForTimeLimit(std::uint32_t seconds, std::uint32_t periodUs)
{
    if (periodUs == 0)
        return 0;
    const std::uint64_t totalUs = std::uint64_t(seconds) * 1'000'000ull;
    return (totalUs + periodUs / 2) / periodUs;
}

namespace {
// True when the frame lies at or past the plan's limit, measured from the first frame.
bool pastLimit(const FeedPlan& plan, std::int64_t firstUs, std::int64_t timestampUs)
{
    if (!plan.slotLimit)
        return false;
    const long long slot = std::llround(double(timestampUs - firstUs) / double(plan.periodUs));
    return slot >= 0 && std::uint64_t(slot) >= *plan.slotLimit;
}
} // namespace

RecordingFeed::RecordingFeed(std::int64_t handOverWindowUs, std::int64_t handOverMaxHoldUs,
                             std::size_t handOverMaxFrames)
    : handOverWindowUs_(handOverWindowUs), handOverMaxHoldUs_(handOverMaxHoldUs),
      handOverMaxFrames_(handOverMaxFrames)
{
}

std::size_t RecordingFeed::attach(std::shared_ptr<Recorder> recorder, FeedPlan plan, std::function<void()> onLimit)
{
    std::function<void()> limitNow;
    std::size_t handedOver = 0;
    {
        std::lock_guard lock(mutex_);
        std::deque<FramePtr> carried;
        if (state_ == State::HandOver)
            carried.swap(ring_);
        ring_.clear();
        recorder_ = std::move(recorder);
        plan_ = plan;
        onLimit_ = std::move(onLimit);
        firstTimestampUs_.reset();
        state_ = State::Feeding;
        if (plan_.periodUs == 0)
            plan_.periodUs = 1;
        // Feed the carried frames through the same rule as live ones (a limit shorter
        // than the carried second ends the recording among them, and the rest carry on).
        std::deque<FramePtr> pending;
        pending.swap(carried);
        while (!pending.empty() && state_ == State::Feeding) {
            FramePtr frame = std::move(pending.front());
            pending.pop_front();
            ++handedOver;
            if (!firstTimestampUs_)
                firstTimestampUs_ = frame->timestampUs;
            if (pastLimit(plan_, *firstTimestampUs_, frame->timestampUs)) {
                state_ = State::HandOver;
                boundaryTimestampUs_ = frame->timestampUs;
                handOverEndsUs_.reset();
                ring_.push_back(std::move(frame));
                limitNow = std::move(onLimit_);
                onLimit_ = nullptr;
                break;
            }
            recorder_->pushFrame(frame);
        }
        for (auto& frame : pending)
            ring_.push_back(std::move(frame));
        if (state_ == State::HandOver)
            recorder_.reset();
    }
    if (limitNow)
        limitNow();
    return handedOver;
}

void RecordingFeed::detach()
{
    std::shared_ptr<Recorder> released;
    std::lock_guard lock(mutex_);
    released.swap(recorder_);
    ring_.clear();
    state_ = State::Idle;
    onLimit_ = nullptr;
}

std::size_t RecordingFeed::handOverFrames() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::HandOver ? ring_.size() : 0;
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
            break;
        }
        if (!firstTimestampUs_)
            firstTimestampUs_ = frame->timestampUs;
        if (pastLimit(plan_, *firstTimestampUs_, frame->timestampUs)) {
            state_ = State::HandOver;
            boundaryTimestampUs_ = frame->timestampUs;
            handOverEndsUs_.reset();
            ring_.clear();
            ring_.push_back(frame);
            recorder_.reset();
            limitNow = std::move(onLimit_);
            onLimit_ = nullptr;
        } else {
            recorder_->pushFrame(frame);
        }
    }
    if (limitNow)
        limitNow();
}

} // namespace capwindow
