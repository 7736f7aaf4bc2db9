#pragma once
// The test pattern's sync mark, shared by its picture and its tone: once a second of the
// steady clock, the picture flashes (the frame stamped nearest the whole second)
// and the tone beeps (from the sample at the whole second, for kBeepUs). Both are placed by
// the clock their streams are stamped on, so in a recording that keeps sound and picture in
// step the beep's first sample and the flash frame fall within half a frame period.
#include <cstdint>

namespace capwindow {

inline constexpr std::int64_t kSyncMarkPeriodUs = 1'000'000;
inline constexpr std::int64_t kBeepUs = 100'000;

// True for the frame that shows the flash: the one stamped nearest the whole second, within
// half a frame interval before or after it. The beep's first sample then lies within half a
// frame period of the flash frame's time in a file that keeps sound and picture in step, so
// the mark shows an error of either sign.
inline bool frameShowsFlash(std::int64_t timestampUs, std::int64_t frameIntervalUs)
{
    const std::int64_t intoSecond = ((timestampUs % kSyncMarkPeriodUs) + kSyncMarkPeriodUs) % kSyncMarkPeriodUs;
    const std::int64_t after = (frameIntervalUs + 1) / 2, before = frameIntervalUs / 2;
    return intoSecond < after || intoSecond >= kSyncMarkPeriodUs - before;
}

} // namespace capwindow
