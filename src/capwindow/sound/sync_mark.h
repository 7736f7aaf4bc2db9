#pragma once
// The test pattern's sync mark, shared by its picture and its tone: once a second of the
// steady clock, the picture flashes (the first frame stamped at or after the whole second)
// and the tone beeps (from the sample at the whole second, for kBeepUs). Both are placed by
// the clock their streams are stamped on, so in a recording that keeps sound and picture in
// step the beep's first sample and the flash frame fall within one frame period.
#include <cstdint>

namespace capwindow {

inline constexpr std::int64_t kSyncMarkPeriodUs = 1'000'000;
inline constexpr std::int64_t kBeepUs = 100'000;

// True for the frame that shows the flash: stamped within one frame interval after a whole
// second.
inline bool frameShowsFlash(std::int64_t timestampUs, std::int64_t frameIntervalUs)
{
    const std::int64_t intoSecond = ((timestampUs % kSyncMarkPeriodUs) + kSyncMarkPeriodUs) % kSyncMarkPeriodUs;
    return intoSecond < frameIntervalUs;
}

} // namespace capwindow
