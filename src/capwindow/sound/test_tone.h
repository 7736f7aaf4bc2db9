#pragma once
// The test pattern's own sound, as a capture card with an audio input would give it: a quiet
// 440 Hz tone with a louder 1 kHz beep at every whole second of the steady clock (see
// sync_mark.h). Sample frame n is the one captured at n / rate seconds of the steady clock, and
// its value is testToneSample(n, rate) on every channel: a function of n mod rate, so a test
// that finds one beep's first sample knows what every other sample must be.
//
// The samples come on the source's own thread every 10 ms, each block holding what has been
// "captured" since the last, stamped exactly.
#include "capwindow/sound/sound_source.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace capwindow {

inline constexpr int kToneHz = 440;
inline constexpr int kBeepHz = 1000;

std::int16_t testToneSample(std::uint64_t n, std::uint32_t sampleRate);
// Whether sample n lies in a beep.
bool testToneBeeps(std::uint64_t n, std::uint32_t sampleRate);

class TestToneSource : public SoundSource {
public:
    explicit TestToneSource(SoundFormat format);
    ~TestToneSource() override;

    SoundFormat format() const override { return format_; }
    bool start(SoundSink sink, std::string* error) override;
    void stop() override;

private:
    void run(SoundSink sink);

    SoundFormat format_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

} // namespace capwindow
