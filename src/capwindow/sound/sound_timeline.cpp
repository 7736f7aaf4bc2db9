#include "capwindow/sound/sound_timeline.h"

#include "capwindow/sound/sample_time.h"

#include <algorithm>
#include <cstdlib>

namespace capwindow {

SoundTimeline::SoundTimeline(SoundFormat format, double keepSeconds)
    : format_(format), keepFrames_(static_cast<std::size_t>(keepSeconds * format.sampleRate))
{
}

void SoundTimeline::append(std::int64_t originUs, const std::int16_t* samples, std::size_t frames)
{
    if (frames == 0)
        return;
    if (!started_) {
        started_ = true;
        originUs_ = originUs;
    }
    received_ += frames;
    buffer_.insert(buffer_.end(), samples, samples + frames * format_.channels);
    const std::uint64_t buffered = buffer_.size() / format_.channels;
    if (buffered > keepFrames_) {
        const std::uint64_t drop = buffered - keepFrames_;
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop * format_.channels));
        bufferStart_ += drop;
    }
}

std::uint64_t SoundTimeline::frameAt(std::int64_t timeUs) const
{
    return firstSampleAtOrAfter(timeUs - originUs_, format_.sampleRate);
}

SoundTimeline::Reader SoundTimeline::open(std::int64_t startUs, std::int64_t continueWithinUs)
{
    const Reader id = nextReader_++;
    Place& p = readers_[id];
    p.startUs = startUs;
    p.continueWithinUs = std::max<std::int64_t>(continueWithinUs, 0);
    p.chainEndUs = lastEndUs_;
    place(p);
    return id;
}

// Before the first sound has come, the clock's origin is unknown: placed at the first take.
void SoundTimeline::place(Place& p) const
{
    if (p.placed || !started_)
        return;
    p.placed = true;
    p.cut = frameAt(p.startUs);
    std::int64_t fromUs = p.startUs;
    if (p.chainEndUs) {
        const std::uint64_t end = frameAt(*p.chainEndUs);
        const std::uint64_t within = firstSampleAtOrAfter(p.continueWithinUs, format_.sampleRate);
        const std::uint64_t apart = end > p.cut ? end - p.cut : p.cut - end;
        if (apart < within) {
            p.cut = end;
            fromUs = *p.chainEndUs;
        }
    }
    // A reader that begins before the sound does (a recording started with its input) has
    // silence until then, so that its sound keeps time with its picture.
    p.fromUs = fromUs;
    if (fromUs < originUs_)
        p.leadFrames = firstSampleAtOrAfter(originUs_ - fromUs, format_.sampleRate);
}

void SoundTimeline::endAt(Reader reader, std::int64_t endUs)
{
    if (!readers_.count(reader))
        return;
    // A chain's ends only move on: a file finishing late does not pull it back.
    if (!lastEndUs_ || endUs > *lastEndUs_)
        lastEndUs_ = endUs;
}

std::size_t SoundTimeline::take(Reader reader, std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing)
{
    const auto found = readers_.find(reader);
    if (found == readers_.end())
        return 0;
    Place& p = found->second;
    if (!started_) {
        // No sound has come at all: a file that must end has silence as long as its picture.
        if (!silenceForMissing || untilUs <= p.startUs)
            return 0;
        const std::uint64_t frames = firstSampleAtOrAfter(untilUs - p.startUs, format_.sampleRate) - p.leadTaken;
        out.insert(out.end(), static_cast<std::size_t>(frames) * format_.channels, 0);
        p.leadTaken += frames;
        return static_cast<std::size_t>(frames);
    }
    place(p);
    std::size_t lead = 0;
    if (p.leadTaken < p.leadFrames) {
        const std::uint64_t due = std::min(p.leadFrames, firstSampleAtOrAfter(untilUs - p.fromUs, format_.sampleRate));
        if (due > p.leadTaken) {
            lead = static_cast<std::size_t>(due - p.leadTaken);
            out.insert(out.end(), lead * format_.channels, 0);
            p.leadTaken = due;
        }
    }
    const std::uint64_t until = frameAt(untilUs);
    const std::uint64_t from = p.cut;
    if (until <= from)
        return lead;
    const auto silence = [&](std::uint64_t frames) {
        out.insert(out.end(), static_cast<std::size_t>(frames) * format_.channels, 0);
        p.cut += frames;
    };
    // Gone before this reader came for it (it fell seconds behind): silence keeps the step.
    if (p.cut < bufferStart_)
        silence(std::min(until, bufferStart_) - p.cut);
    if (p.cut < until && p.cut < received_) {
        const std::uint64_t frames = std::min(until, received_) - p.cut;
        const auto at = buffer_.begin() + static_cast<std::ptrdiff_t>((p.cut - bufferStart_) * format_.channels);
        out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(frames * format_.channels));
        p.cut += frames;
    }
    if (silenceForMissing && p.cut < until)
        silence(until - p.cut);
    return lead + static_cast<std::size_t>(p.cut - from);
}

void SoundTimeline::close(Reader reader)
{
    readers_.erase(reader);
}

} // namespace capwindow
