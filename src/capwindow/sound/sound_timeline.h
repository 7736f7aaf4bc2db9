#pragma once
// Sound on the shared clock, held until a recording takes it up to a moment of that clock:
// sample m belongs at originUs + m / rate (as SoundAligner delivers it). A recording takes the
// sound up to each frame's slot end, and a timed recording's boundary B cuts it at the first
// sample at or after B: that sample is the next recording's first, so a chain of recordings
// loses and repeats no sample.
//
// Sound that has not come by the time it is needed (an input that went away or stalls) can be
// written as silence instead; what arrives later for that time is then dropped, so the sound
// never falls behind the picture.
//
// Not thread-safe: one thread appends and takes (the recorder's).
#include "capwindow/sound/sound_source.h"

#include <cstdint>
#include <limits>
#include <deque>
#include <vector>

namespace capwindow {

class SoundTimeline {
public:
    explicit SoundTimeline(SoundFormat format, double keepSeconds = 2.0);

    // Aligned sound; the first call fixes the origin, later calls continue from it.
    void append(std::int64_t originUs, const std::int16_t* samples, std::size_t frames);

    // The first sample at or after `timeUs`.
    std::uint64_t frameAt(std::int64_t timeUs) const;
    // Skips to the first sample at or after `timeUs` (where a recording starts), unless the
    // sound taken last ended less than `continueWithinUs` before that: the next recording of a
    // chain then goes on at the next sample, although its first frame's stamp, which jitters,
    // may lie a little after the last one's boundary.
    void skipTo(std::int64_t timeUs, std::int64_t continueWithinUs = 0);
    // Appends to `out` the sound from the last cut up to (not including) the first sample at or
    // after `untilUs`, and moves the cut there. What has not come yet is left for a later call,
    // or with `silenceForMissing`, written as silence. Returns the sample frames appended.
    std::size_t takeUntil(std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing = false);

    std::uint64_t cut() const { return cut_; }
    bool started() const { return started_; }

private:
    void dropBefore(std::uint64_t frame);

    SoundFormat format_;
    std::size_t keepFrames_;
    bool started_ = false;
    std::int64_t originUs_ = 0;
    std::uint64_t received_ = 0;    // sample frames appended so far
    std::uint64_t bufferStart_ = 0; // frame number of buffer_'s first frame; past received_
                                    // when silence stood in for sound not yet come
    std::deque<std::int16_t> buffer_;
    std::uint64_t cut_ = 0; // the next frame a recording takes
    bool taken_ = false;    // a recording has taken sound
    std::int64_t skipBeforeStartUs_ = std::numeric_limits<std::int64_t>::min();
};

} // namespace capwindow
