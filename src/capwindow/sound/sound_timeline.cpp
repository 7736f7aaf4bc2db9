#include "capwindow/sound/sound_timeline.h"

#include <algorithm>

namespace capwindow {

SoundTimeline::SoundTimeline(SoundFormat format, double keepSeconds)
    : format_(format), keepFrames_(static_cast<std::size_t>(keepSeconds * format.sampleRate))
{
}

void SoundTimeline::append(std::int64_t originUs, const std::int16_t* samples, std::size_t frames)
{
    if (!started_) {
        started_ = true;
        originUs_ = originUs;
        cut_ = std::max(cut_, frameAt(skipBeforeStartUs_));
    }
    const std::uint64_t first = received_;
    received_ += frames;
    // Frames for which silence was already written are dropped.
    const std::uint64_t skip = bufferStart_ > first ? std::min<std::uint64_t>(bufferStart_ - first, frames) : 0;
    buffer_.insert(buffer_.end(), samples + skip * format_.channels, samples + frames * format_.channels);
    // Sound nobody takes (no recording running, or one stalled) is kept for a while only.
    if (received_ > keepFrames_)
        dropBefore(received_ - keepFrames_);
}

std::uint64_t SoundTimeline::frameAt(std::int64_t timeUs) const
{
    if (timeUs <= originUs_)
        return 0;
    const auto us = static_cast<std::uint64_t>(timeUs - originUs_);
    const std::uint64_t rate = format_.sampleRate;
    // ceil(us * rate / 1e6) without overflow for any run length.
    const std::uint64_t whole = us / 1'000'000 * rate;
    const std::uint64_t rest = us % 1'000'000 * rate;
    return whole + (rest + 999'999) / 1'000'000;
}

void SoundTimeline::skipTo(std::int64_t timeUs, std::int64_t continueWithinUs)
{
    if (!started_) {
        // A recording that starts before the first sound has come: it starts where it asked
        // once the sound's clock is known.
        skipBeforeStartUs_ = std::max(skipBeforeStartUs_, timeUs);
        return;
    }
    const std::uint64_t target = frameAt(timeUs);
    const auto within = static_cast<std::uint64_t>(std::max<std::int64_t>(continueWithinUs, 0)) * format_.sampleRate / 1'000'000;
    if (taken_ && target > cut_ && target - cut_ < within)
        return;
    cut_ = std::max(cut_, target);
    dropBefore(cut_);
}

std::size_t SoundTimeline::takeUntil(std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing)
{
    if (!started_)
        return 0;
    const std::uint64_t until = frameAt(untilUs);
    const std::uint64_t from = cut_;
    if (until <= from)
        return 0;
    const auto silence = [&](std::uint64_t frames) {
        out.insert(out.end(), static_cast<std::size_t>(frames) * format_.channels, 0);
        cut_ += frames;
    };
    // Dropped before anyone took it: gone for good, so silence keeps the step.
    if (cut_ < bufferStart_)
        silence(std::min(until, bufferStart_) - cut_);
    if (cut_ < until && cut_ < received_) {
        const std::uint64_t frames = std::min(until, received_) - cut_;
        const auto at = buffer_.begin() + static_cast<std::ptrdiff_t>((cut_ - bufferStart_) * format_.channels);
        out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(frames * format_.channels));
        cut_ += frames;
    }
    if (silenceForMissing && cut_ < until)
        silence(until - cut_);
    dropBefore(cut_);
    taken_ = taken_ || cut_ > from;
    return static_cast<std::size_t>(cut_ - from);
}

void SoundTimeline::dropBefore(std::uint64_t frame)
{
    if (frame <= bufferStart_)
        return;
    const std::uint64_t buffered = buffer_.size() / format_.channels;
    const std::uint64_t drop = std::min(frame - bufferStart_, buffered);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop * format_.channels));
    bufferStart_ = frame;
}

} // namespace capwindow
