#pragma once
// Where a sound source's blocks meet the recordings: each block is brought onto the steady clock
// (SoundAligner) and held (SoundTimeline) until the recorders' writers take the sound of each
// slot, each through a reader of its own. The source's thread pushes; the recorders' threads
// take, and at a file's end wait until its last slot's sound has come.
#include "capwindow/sound/sound_aligner.h"
#include "capwindow/sound/sound_timeline.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capwindow {

class SoundFeed {
public:
    explicit SoundFeed(SoundFormat format) : format_(format), aligner_(format), timeline_(format) {}

    SoundFormat format() const { return format_; }
    // A SoundSink that feeds this and marks the input gone when it is lost; `lost` is then
    // called as given.
    SoundSink sink(std::function<void(const std::string&)> lost = {});
    void push(const SoundBlock& block);
    // No sound comes for now (the input is lost, or did not start): a file's end does not wait
    // for it. The next block brings it back.
    void inputGone();
    // The input has started: its sound is on its way, also before its first block.
    void inputComing();

    using Reader = SoundTimeline::Reader;
    Reader open(std::int64_t startUs, std::int64_t continueWithinUs = 0); // see SoundTimeline
    void endAt(Reader reader, std::int64_t endUs);
    std::size_t take(Reader reader, std::int64_t untilUs, std::vector<std::int16_t>& out, bool silenceForMissing);
    void close(Reader reader);
    // Waits until the sound up to `untilUs` has come (true), the input is gone, or the steady
    // clock reaches `deadlineUs`. A wait that ran out marks the input as stalled: later waits
    // return at once until sound comes again.
    bool waitFor(std::int64_t untilUs, std::int64_t deadlineUs);
    // When the last block came (steady clock, µs) while the input is there; none while it is
    // gone (that is said where it is lost) or before its first block. For the stall watch.
    std::optional<std::int64_t> lastBlockUs();

private:
    SoundFormat format_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    SoundAligner aligner_;
    SoundTimeline timeline_;
    std::vector<std::int16_t> aligned_;
    bool gone_ = true; // no sound comes until the first block
    bool stalled_ = false;
    std::int64_t lastBlockUs_ = 0;
};

} // namespace capwindow
