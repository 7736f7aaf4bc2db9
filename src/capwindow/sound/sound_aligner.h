#pragma once
// Brings a sound source onto the steady clock the picture is stamped on: output sample m is
// meant to be captured at originUs() + m / rate.
//
// A sound card's crystal runs a little fast or slow against the computer's (parts per million:
// 200 ppm is 0.7 s an hour), so counting its samples as time would let sound and picture drift
// apart. The blocks' capture times tell the drift, but each one jitters by milliseconds, and
// only ever late: a thread kept waiting on a busy machine makes a stamp late, never early. So
// the aligner keeps the earliest stamp of each second, relative to what the sample count says,
// and fits the line below them (the lower convex hull's edge over their middle), which late
// seconds cannot lift. A line is believed only when the seconds follow it throughout (some
// second close to it in every quarter): a floor that rose when the machine became busy, or
// fell when it became quiet, is a step, not a drift. The line of the last five minutes is
// tried first, then of their latter half, quarter, ... down to 20 seconds, so that a busy
// spell does not hide the drift of the seconds after it.
//
// A drift is followed, by repeating or leaving out single sample frames spread evenly at its
// rate, once a believed line of a minute or more moves by more than the stamps scatter and both
// halves of it agree. The level is brought back (a little faster than the drift) only when the
// believed line is more than kToleranceUs off the sound written: at once when the sound was
// written late (it was placed on a late stamp), but when it was written early only if all five
// minutes say so (the stamps of a busy spell say that too). Otherwise the samples pass
// through unchanged, bit for bit: a source on the picture's own clock is never touched, also
// while busy spells come and go. Nothing is corrected before 20 seconds of a run are seen.
//
// Where a run of the source begins is taken from the earliest stamp of its first 100 ms (so a
// first block that was kept waiting does not place the whole run late); the aligner holds that
// much sound back once, at the start of each run.
//
// A break in the source (a block marked `resumed`, or a whole second of stamps more than 50 ms
// off the line) is taken at once: silence stands in for the time it was away, or sound that
// would come too late is left out, and the estimate starts anew.
//
// Not thread-safe: one thread pushes.
#include "capwindow/sound/sound_source.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace capwindow {

class SoundAligner {
public:
    explicit SoundAligner(SoundFormat format);

    static constexpr std::int64_t kToleranceUs = 20'000;
    static constexpr std::int64_t kBreakUs = 50'000;

    bool valid() const { return format_.sampleRate > 0 && format_.channels > 0; }
    // Appends the block's sound, brought to the clock, to `out` (channels interleaved).
    bool push(const SoundBlock& block, std::vector<std::int16_t>& out);

    // Steady-clock time of output sample 0: the first block's capture time.
    std::int64_t originUs() const { return originUs_; }
    std::uint64_t framesOut() const { return framesOut_; }
    // Sample frames repeated less those left out to follow the source's drift (breaks not counted).
    std::int64_t framesCorrected() const { return corrected_; }

private:
    struct Second {
        double atUs;     // middle of the second, from the run's start
        double offsetUs; // its earliest stamp less the time the sample count says
    };

    void settle(const SoundBlock& block, std::vector<std::int16_t>& out);
    void placeRun(double firstFrameAtUs, std::vector<std::int16_t>& out);
    void follow(const SoundBlock& block, std::vector<std::int16_t>& out);
    void refit();
    void followDrift(double slope, std::deque<Second>::const_iterator first, std::deque<Second>::const_iterator last);
    double lineAt(double atUs) const;
    void write(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out);

    SoundFormat format_;
    bool started_ = false;
    std::int64_t originUs_ = 0;
    std::uint64_t framesOut_ = 0;
    std::int64_t corrected_ = 0;

    // The start of a run, held back until it is placed.
    bool settling_ = true;
    bool mayContinue_ = false; // placing after a break seen in the stamps: a small gap is none
    std::uint64_t settleFirstFrame_ = 0;
    double settleEarliestUs_ = 0; // earliest stamp less the time since the run's first frame
    std::vector<std::int16_t> held_;

    // The current run: from its first block, or the last break.
    std::uint64_t runFirstFrame_ = 0;
    double runStartUs_ = 0;    // where the run's first sample was placed on the clock
    std::int64_t applied_ = 0; // frames repeated less left out in this run
    std::uint64_t dropPending_ = 0;
    std::deque<Second> seconds_;
    double secondStartUs_ = 0;
    double secondMinUs_ = 0;
    bool secondOpen_ = false;
    struct Line {
        double atUs = 0;
        double offsetUs = 0;
        double slope = 0;
        double at(double x) const { return offsetUs + slope * (x - atUs); }
    };
    static Line lowerLine(std::deque<Second>::const_iterator first, std::deque<Second>::const_iterator last,
                         bool* believed);

    Line line_;                // the seconds' floor, as last fitted
    bool believed_ = false;    // the line follows the latest seconds throughout
    bool wholeWindow_ = false; // ... all of the window's seconds
    double drift_ = 0;      // the drift followed: the slope of the last line believed, once known
    bool correcting_ = false;
    double pullFrames_ = 0; // how far the level is off while it is brought back
    double pending_ = 0; // fraction of a frame still to repeat (+) or leave out (-)
};

} // namespace capwindow
