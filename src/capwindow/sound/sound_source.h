#pragma once
// A source of sound: 16-bit interleaved PCM delivered in blocks on the source's own thread,
// each numbered by its first sample frame and stamped with the capture time of that frame on
// the steady clock (the clock the picture's frames are stamped on).
//
// Threading: start() and stop() from one owning thread; the sink's functions are called on
// the source's thread until stop() returns, never after.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace capwindow {

struct SoundFormat {
    std::uint32_t sampleRate = 48000;
    std::uint16_t channels = 2;
    std::uint32_t bytesPerFrame() const { return 2u * channels; }
};

struct SoundBlock {
    const std::int16_t* samples = nullptr; // frames * channels values
    std::size_t frames = 0;
    std::uint64_t firstFrame = 0;  // counts every sample frame the source has delivered
    std::int64_t timestampUs = 0;  // capture time of the first frame, steady clock
    bool resumed = false;          // the first block after the source was away: its numbers run
                                   // on, its time does not
};

struct SoundSink {
    std::function<void(const SoundBlock&)> sound;
    // The input went away (unplugged, server gone); no more blocks come after it.
    std::function<void(const std::string& reason)> lost;
};

class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual SoundFormat format() const = 0;
    // False with *error when it cannot start; the sink is then never called.
    virtual bool start(SoundSink sink, std::string* error) = 0;
    virtual void stop() = 0;
};

} // namespace capwindow
