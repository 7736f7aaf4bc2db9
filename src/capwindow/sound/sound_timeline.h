#pragma once
// Sound on the shared clock, held for the recordings that take it: sample m belongs at
// originUs + m / rate (as SoundAligner delivers it).
//
// Each recording reads with a reader of its own, from its first slot's start, up to each
// frame's slot end. A timed recording declares its end B at once; the next recording of a
// chain, whose first frame's stamp jitters around B, starts exactly at the first sample at or
// after B. So a chain loses and repeats no sample, whichever of the two files is written first
// (on a busy machine the last sound of one file may be written after the next file's first).
//
// A reader that begins before the first sound (a recording that starts as its input does) has
// silence for that time first, so its sound keeps time with its picture and is as long.
//
// Sound that has not come when a recording must end (an input that went away) can be written
// as silence instead; that recording's reader has then passed it, and other readers still get
// what arrives later. The last few seconds are kept, whether a reader takes them or not.
//
// Not thread-safe (SoundFeed locks it).
#include "capwindow/sound/sound_source.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace capwindow {

class SoundTimeline {
public:
    explicit SoundTimeline(SoundFormat format, double keepSeconds = 3.0);

    // Aligned sound; the first call fixes the origin, later calls continue from it.
    void append(std::int64_t originUs, const std::int16_t* samples, std::size_t frames);

    // The first sample at or after `timeUs`.
    std::uint64_t frameAt(std::int64_t timeUs) const;
    bool started() const { return started_; }
    // The sound up to (not including) the first sample at or after `timeUs` has come.
    bool arrived(std::int64_t timeUs) const { return started_ && received_ >= frameAt(timeUs); }

    using Reader = std::uint64_t;
    // A reader from the first sample at or after `startUs`; or, when the end declared last lies
    // within `continueWithinUs` of that, from that end.
    Reader open(std::int64_t startUs, std::int64_t continueWithinUs = 0);
    // The reader's sound ends before the first sample at or after `endUs`; the next reader of a
    // chain begins there.
    void endAt(Reader reader, std::int64_t endUs);
    // Appends to `out` the reader's sound from where it stands up to (not including) the first
    // sample at or after `untilUs`. What has not come yet is left for a later call, or with
    // `silenceForMissing`, written as silence. Returns the sample frames appended.
    std::size_t take(Reader reader, std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing = false);
    void close(Reader reader);

private:
    struct Place {
        std::int64_t startUs;
        std::int64_t continueWithinUs;
        std::optional<std::int64_t> chainEndUs; // the end declared last when it opened
        bool placed = false;
        std::uint64_t cut = 0;
        std::int64_t fromUs = 0;        // where the reader's sound begins in time
        std::uint64_t leadFrames = 0;   // silence for the time before the sound began
        std::uint64_t leadTaken = 0;
    };
    void place(Place& p) const;

    SoundFormat format_;
    std::size_t keepFrames_;
    bool started_ = false;
    std::int64_t originUs_ = 0;
    std::uint64_t received_ = 0;    // sample frames appended so far
    std::uint64_t bufferStart_ = 0; // frame number of buffer_'s first frame
    std::deque<std::int16_t> buffer_;
    std::map<Reader, Place> readers_;
    Reader nextReader_ = 1;
    std::optional<std::int64_t> lastEndUs_;
};

} // namespace capwindow
