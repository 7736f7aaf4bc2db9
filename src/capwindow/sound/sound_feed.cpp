#include "capwindow/sound/sound_feed.h"

namespace capwindow {

SoundSink SoundFeed::sink(std::function<void(const std::string&)> lost)
{
    return {[this](const SoundBlock& block) { push(block); }, std::move(lost)};
}

void SoundFeed::push(const SoundBlock& block)
{
    std::lock_guard lock(mutex_);
    aligned_.clear();
    if (!aligner_.push(block, aligned_))
        return;
    timeline_.append(aligner_.originUs(), aligned_.data(), aligned_.size() / format_.channels);
}

void SoundFeed::skipTo(std::int64_t timeUs, std::int64_t continueWithinUs)
{
    std::lock_guard lock(mutex_);
    timeline_.skipTo(timeUs, continueWithinUs);
}

std::size_t SoundFeed::takeUntil(std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing)
{
    std::lock_guard lock(mutex_);
    return timeline_.takeUntil(untilUs, out, silenceForMissing);
}

} // namespace capwindow
