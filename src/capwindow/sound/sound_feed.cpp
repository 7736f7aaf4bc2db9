/*
 * Passes blocks from the source's thread through the aligner into the timeline, and lets recorder
 * threads read from it or wait for it. One mutex guards the aligner, the timeline and the state
 * flags. A block, or word that the input is gone, wakes the waiting threads.
 */
#include "capwindow/sound/sound_feed.h"

#include "capwindow/media/frame.h"

#include <chrono>

namespace capwindow {

SoundSink SoundFeed::sink(std::function<void(const std::string&)> lost)
{
    return {[this](const SoundBlock& block) { push(block); },
            [this, lost = std::move(lost)](const std::string& reason) {
                // The input is marked gone first, and lost runs without the mutex held, so it may
                // call back into the feed.
                inputGone();
                if (lost)
                    lost(reason);
            }};
}

void SoundFeed::push(const SoundBlock& block)
{
    {
        std::lock_guard lock(mutex_);
        gone_ = false;
        stalled_ = false;
        lastBlockUs_ = steadyNowUs();
        aligned_.clear();
        if (!aligner_.push(block, aligned_))
            return;
        // While the aligner holds back the start of a run, its push succeeds with nothing written,
        // so this can pass on zero frames.
        timeline_.append(aligner_.originUs(), aligned_.data(), aligned_.size() / format_.channels);
    }
    arrived_.notify_all();
}

void SoundFeed::inputGone()
{
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    arrived_.notify_all();
}

std::optional<std::int64_t> SoundFeed::lastBlockUs()
{
    std::lock_guard lock(mutex_);
    if (gone_ || lastBlockUs_ == 0)
        return std::nullopt;
    return lastBlockUs_;
}

void SoundFeed::inputComing()
{
    // No notify is needed: clearing these flags cannot make the condition in waitFor true.
    std::lock_guard lock(mutex_);
    gone_ = false;
    stalled_ = false;
}

SoundFeed::Reader SoundFeed::open(std::int64_t startUs, std::int64_t continueWithinUs)
{
    std::lock_guard lock(mutex_);
    return timeline_.open(startUs, continueWithinUs);
}

void SoundFeed::endAt(Reader reader, std::int64_t endUs)
{
    std::lock_guard lock(mutex_);
    timeline_.endAt(reader, endUs);
}

std::size_t SoundFeed::take(Reader reader, std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing)
{
    std::lock_guard lock(mutex_);
    return timeline_.take(reader, untilUs, out, silenceForMissing);
}

void SoundFeed::close(Reader reader)
{
    std::lock_guard lock(mutex_);
    timeline_.close(reader);
}

bool SoundFeed::waitFor(std::int64_t untilUs, std::int64_t deadlineUs)
{
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return timeline_.arrived(untilUs) || gone_ || stalled_; };
    const auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs));
    if (!arrived_.wait_until(lock, deadline, ready))
        stalled_ = true;
    // Asked again because the wait also ends on a gone or stalled input, which must not count as
    // sound that came.
    return timeline_.arrived(untilUs);
}

} // namespace capwindow
