/*
 * Reduces each block to an offset, its stamp less its first frame's time by the count, and settles
 * once on the offset that places every frame. stampOf has a real offset to add only after add has
 * set trusted_.
 */
#include "capwindow/sound/start_stamps.h"

#include "capwindow/sound/sample_time.h"

#include <algorithm>
#include <cstdlib>

namespace capwindow {

void StartStamps::add(std::uint64_t firstFrame, std::int64_t stampUs, bool timingHasData)
{
    if (trusted_)
        return;
    const std::int64_t intoStreamUs = sampleStartUs(firstFrame, rate_);
    const std::int64_t offset = stampUs - intoStreamUs;
    if (!timingHasData) {
        windowOpen_ = previousWindow_ = false;
    } else if (!windowOpen_) {
        windowOpen_ = true;
        windowStartUs_ = intoStreamUs;
        windowEarliest_ = offset;
    } else {
        windowEarliest_ = std::min(windowEarliest_, offset);
    }
    if (windowOpen_ && intoStreamUs - windowStartUs_ >= kWindowUs) {
        // Window minimums of 5,000 and 6,500 µs differ by 1,500, which is within kAgreeUs, so the
        // lesser, 5,000, becomes the offset.
        if (previousWindow_ && std::llabs(windowEarliest_ - previousEarliest_) <= kAgreeUs) {
            trusted_ = true;
            offsetUs_ = std::min(windowEarliest_, previousEarliest_);
            return;
        }
        previousWindow_ = true;
        previousEarliest_ = windowEarliest_;
        windowOpen_ = false;
    }
    if (intoStreamUs >= kGiveUpUs) {
        trusted_ = true;
        offsetUs_ = windowOpen_ ? windowEarliest_ : offset;
    }
}

std::int64_t StartStamps::stampOf(std::uint64_t frame) const
{
    return offsetUs_ + sampleStartUs(frame, rate_);
}

} // namespace capwindow
