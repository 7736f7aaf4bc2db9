#pragma once
// Recorded test tone against the tone itself: where it starts, and whether every sample is there
// once and in order.
#include "capwindow/sound/sample_time.h"
#include "capwindow/sound/test_tone.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tonecheck {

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
