#pragma once
// When the capture stamps of a sound stream that has just started can be trusted, and what
// they then say of the blocks read before.
//
// A stream's stamps (its latency, interpolated by the client library) start from timing taken
// before any sample flowed, and are off by up to a few hundred milliseconds until the server
// has sent timing with samples in it (on a busy machine a second after the start) and the
// interpolation has caught up, which it does by standing still: the stamp less the sample
// count then moves by the length of each block, until it holds, give or take the blocks'
// jitter (±10 ms for a remapped monitor). So the stamps are trusted once, after such timing
// came, the earliest of them in two 100 ms windows in a row agree within kAgreeUs; the blocks
// read before are placed by their count from that earliest stamp. A stream whose stamps never
// agree is trusted after kGiveUpUs of sound all the same.
//
// Not thread-safe: the source's thread uses it.
#include <cstdint>

namespace capwindow {

class StartStamps {
public:
    explicit StartStamps(std::uint32_t sampleRate) : rate_(sampleRate) {}

    static constexpr std::int64_t kWindowUs = 100'000;
    static constexpr std::int64_t kAgreeUs = 2'000;
    static constexpr std::int64_t kGiveUpUs = 3'000'000;

    // A block read: its first sample frame, its stamp, and whether the server's timing has
    // been updated since samples began to flow.
    void add(std::uint64_t firstFrame, std::int64_t stampUs, bool timingHasData);
    bool trusted() const { return trusted_; }
    // The capture time of a frame, counted from the trusted stamps.
    std::int64_t stampOf(std::uint64_t frame) const;

private:
    std::uint32_t rate_;
    bool trusted_ = false;
    bool windowOpen_ = false;
    bool previousWindow_ = false;
    std::int64_t windowStartUs_ = 0;   // by the count
    std::int64_t windowEarliest_ = 0;  // the least stamp less its frame's time by the count
    std::int64_t previousEarliest_ = 0;
    std::int64_t offsetUs_ = 0;        // once trusted
};

} // namespace capwindow
