#include "capwindow/sound/test_tone.h"

#include "capwindow/sound/sample_time.h"
#include "capwindow/sound/sync_mark.h"

#include "capwindow/media/frame.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace capwindow {
namespace {

constexpr double kToneLevel = 0.1 * 32767;
constexpr double kBeepLevel = 0.5 * 32767;

} // namespace

bool testToneBeeps(std::uint64_t n, std::uint32_t sampleRate)
{
    // The samples that begin within the first kBeepUs of their second.
    return n % sampleRate < firstSampleAtOrAfter(kBeepUs, sampleRate);
}

std::int16_t testToneSample(std::uint64_t n, std::uint32_t sampleRate)
{
    // Whole cycles per second at both pitches, so the value depends on n mod rate only.
    const double t = static_cast<double>(n % sampleRate) / sampleRate;
    const bool beep = testToneBeeps(n, sampleRate);
    const double v = beep ? kBeepLevel * std::sin(2 * std::numbers::pi * kBeepHz * t)
                          : kToneLevel * std::sin(2 * std::numbers::pi * kToneHz * t);
    return static_cast<std::int16_t>(std::lround(v));
}

TestToneSource::TestToneSource(SoundFormat format) : format_(format) {}

TestToneSource::~TestToneSource()
{
    stop();
}

bool TestToneSource::start(SoundSink sink, std::string* error)
{
    stop();
    if (format_.sampleRate == 0 || format_.channels == 0) {
        if (error)
            *error = "the sound format is not valid";
        return false;
    }
    stopRequested_ = false;
    worker_ = std::thread([this, sink = std::move(sink)] { run(sink); });
    return true;
}

void TestToneSource::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void TestToneSource::run(SoundSink sink)
{
    const std::uint32_t rate = format_.sampleRate;
    // Samples are numbered on the steady clock: those begun by now have been captured.
    std::uint64_t next = firstSampleAtOrAfter(steadyNowUs(), rate);
    std::uint64_t delivered = 0;
    std::vector<std::int16_t> samples;
    // The value of a sample depends on its place in the second only: one second of them,
    // computed once, is the whole tone (a sine per sample was most of the sound's cost).
    std::vector<std::int16_t> second(rate);
    for (std::uint32_t n = 0; n < rate; ++n)
        second[n] = testToneSample(n, rate);
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        deadline += std::chrono::milliseconds(10);
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, deadline, [this] { return stopRequested_; }))
                return;
        }
        const std::uint64_t end = firstSampleAtOrAfter(steadyNowUs(), rate);
        if (end <= next)
            continue;
        samples.resize((end - next) * format_.channels);
        for (std::uint64_t n = next; n < end; ++n) {
            const std::int16_t v = second[n % rate];
            for (int c = 0; c < format_.channels; ++c)
                samples[(n - next) * format_.channels + c] = v;
        }
        SoundBlock block;
        block.samples = samples.data();
        block.frames = end - next;
        block.firstFrame = delivered;
        block.timestampUs = sampleStartUs(next, rate);
        if (sink.sound)
            sink.sound(block);
        delivered += end - next;
        next = end;
    }
}

} // namespace capwindow
