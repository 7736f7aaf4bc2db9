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

// Picks the frames that show the flash, in a stream of frames in order: the first frame stamped
// at or after half a frame interval before each whole second, if it is stamped less than a frame
// interval after it. For frames on their grid that is the one stamped nearest the whole second;
// a frame stamped a little off its grid (a busy machine) neither leaves a second without a flash
// nor makes a second flash, as a fixed window around each second would. The beep's first sample
// then lies within about half a frame period of the flash frame's time in a file that keeps
// sound and picture in step, so the mark shows an error of either sign.
class SyncFlash {
public:
    bool showsFlash(std::int64_t timestampUs, std::int64_t frameIntervalUs)
    {
        const std::int64_t shifted = timestampUs + frameIntervalUs / 2;
        const std::int64_t second = shifted / kSyncMarkPeriodUs - (shifted % kSyncMarkPeriodUs < 0 ? 1 : 0);
        if (started_ && second <= lastSecond_)
            return false;
        started_ = true;
        lastSecond_ = second;
        return timestampUs - second * kSyncMarkPeriodUs < frameIntervalUs;
    }

private:
    bool started_ = false;
    std::int64_t lastSecond_ = 0;
};

} // namespace capwindow
