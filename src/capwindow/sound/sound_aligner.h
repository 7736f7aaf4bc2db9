#pragma once
// Brings a sound source onto the steady clock the picture is stamped on: output sample m is
// meant to be captured at originUs() + m / rate.
//
// A sound card's crystal runs a little fast or slow against the computer's (parts per million:
// 200 ppm is 0.7 s an hour), so counting its samples as time would let sound and picture drift
// apart. The blocks' capture times tell the drift, but each one jitters by milliseconds (more
// on a busy machine, and mostly late when a thread was kept waiting). So the aligner keeps
// the earliest stamp of each second, relative to what the sample count says, and fits a line
// through the last minute of them. Only a drift that stands out from the stamps' noise (its
// slope over three standard errors) is followed, by repeating or leaving out single sample
// frames, spread evenly, at the drift's rate; and only when the line is more than
// kToleranceUs off the sound written is the level brought back, a little faster. Otherwise the
// samples pass through unchanged, bit for bit: a source on the picture's own clock is never
// touched. Nothing is corrected before 20 seconds of a run are seen.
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
    bool estimate(double atUs, double* offsetUs, double* slope) const;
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
    bool correcting_ = false;
    mutable bool driftKnown_ = false; // the fitted slope stands out from the stamps' noise
    double pending_ = 0; // fraction of a frame still to repeat (+) or leave out (-)
};

} // namespace capwindow
