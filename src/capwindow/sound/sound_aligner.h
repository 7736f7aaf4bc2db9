#pragma once
// Brings a sound source onto the steady clock the picture is stamped on. A sound card's
// crystal runs a little fast or slow against the camera's and the computer's (200 ppm is 0.7 s
// an hour); counting its samples as time would let sound and picture drift apart. So output
// sample m is meant to be captured at originUs() + m / rate, and libswresample stretches or
// squeezes the sound (by at most 1%, inaudibly) to keep it there, steered by the blocks'
// capture times. The stamps jitter by milliseconds, so they are smoothed first; a jump of
// more than 50 ms (samples lost by the source, or a stall) is taken at once, as silence put in
// or sound left out.
//
// Not thread-safe: one thread pushes.
#include "capwindow/sound/sound_source.h"

#include <cstdint>
#include <vector>

struct SwrContext;

namespace capwindow {

class SoundAligner {
public:
    explicit SoundAligner(SoundFormat format);
    ~SoundAligner();
    SoundAligner(const SoundAligner&) = delete;
    SoundAligner& operator=(const SoundAligner&) = delete;

    bool valid() const { return swr_ != nullptr; }
    // Appends the block's sound, brought to the clock, to `out` (channels interleaved).
    bool push(const SoundBlock& block, std::vector<std::int16_t>& out);

    // Steady-clock time of output sample 0: the first block's capture time.
    std::int64_t originUs() const { return originUs_; }
    std::uint64_t framesOut() const { return framesOut_; }

private:
    SoundFormat format_;
    SwrContext* swr_ = nullptr;
    bool started_ = false;
    std::int64_t originUs_ = 0;
    std::uint64_t firstFrameIn_ = 0;
    double offsetUs_ = 0; // smoothed: capture time less the time the sample count says
    std::uint64_t framesOut_ = 0;
};

} // namespace capwindow
