#pragma once
// Where a sound source's blocks meet a recording: each block is brought onto the steady clock
// (SoundAligner) and held (SoundTimeline) until the recorder's writer takes the sound of each
// slot. The source's thread pushes; the recorder's thread takes.
#include "capwindow/sound/sound_aligner.h"
#include "capwindow/sound/sound_timeline.h"

#include <mutex>
#include <vector>

namespace capwindow {

class SoundFeed {
public:
    explicit SoundFeed(SoundFormat format) : format_(format), aligner_(format), timeline_(format) {}

    SoundFormat format() const { return format_; }
    // A SoundSink that feeds this; `lost` is passed on as given.
    SoundSink sink(std::function<void(const std::string&)> lost = {});
    void push(const SoundBlock& block);

    void skipTo(std::int64_t timeUs, std::int64_t continueWithinUs = 0); // see SoundTimeline
    std::size_t takeUntil(std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing);

private:
    SoundFormat format_;
    std::mutex mutex_;
    SoundAligner aligner_;
    SoundTimeline timeline_;
    std::vector<std::int16_t> aligned_;
};

} // namespace capwindow
