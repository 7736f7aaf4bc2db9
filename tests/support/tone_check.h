#pragma once
// Recorded test tone against the tone itself: where it starts, and whether every sample is there
// once and in order.
#include "capwindow/sound/test_tone.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tonecheck {

// The steady-clock sample captured at or after a time: ceil(timeUs * rate / 1e6).
inline std::uint64_t sampleAt(std::int64_t timeUs, std::uint32_t rate)
{
    return (static_cast<std::uint64_t>(timeUs) * rate + 999'999) / 1'000'000;
}

// The tone's index of the first recorded frame when every frame (interleaved, first channel
// compared) runs on from it without a gap or a repeat. Capture stamps are whole microseconds,
// finer than a sample but not exact, so a recording meant to start with `expectedFirst` may
// start with the sample just before it.
inline std::optional<std::uint64_t> toneStart(const std::vector<std::int16_t>& samples, int channels,
                                              std::uint64_t expectedFirst, std::uint32_t rate)
{
    const auto runsFrom = [&](std::uint64_t first) {
        for (std::size_t m = 0; m < samples.size() / channels; ++m)
            if (samples[m * channels] != capwindow::testToneSample(first + m, rate))
                return false;
        return true;
    };
    for (const std::uint64_t first : {expectedFirst, expectedFirst - 1})
        if (runsFrom(first))
            return first;
    return std::nullopt;
}

} // namespace tonecheck
