#include "capwindow/media/slot_clock.h"

#include <algorithm>
#include <cstdlib>

namespace capwindow {
namespace {
// How far the grid may move back from the first frame's stamp, in sixteenths of a period:
// a first frame stamped late (a busy machine woke the source's thread late) must not make
// every later frame look early. Less than a period, so that a source faster than the file
// cannot pull the grid along with it.
constexpr std::int64_t kGridSlackSixteenths = 15;
// Frames stamped by time settle the grid within their first few: after this long, the
// earliest of them has set it but for a fraction of a millisecond.
constexpr std::int64_t kGridSettleUs = 500'000;

std::int64_t roundedDiv(std::int64_t num, std::int64_t den)
{
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}
} // namespace

std::uint64_t slotsForTimeLimit(std::uint32_t seconds, std::uint32_t periodUs)
{
    if (periodUs == 0 || seconds == 0)
        return 0;
    const std::uint64_t totalUs = std::uint64_t(seconds) * 1'000'000ull;
    return std::max<std::uint64_t>(1, (totalUs + periodUs / 2) / periodUs);
}

SlotClock::SlotClock(std::uint32_t periodUs, std::uint32_t deviceIntervalUs)
    : periodUs_(std::max<std::uint32_t>(periodUs, 1)),
      deviceIntervalUs_(deviceIntervalUs ? deviceIntervalUs : std::max<std::uint32_t>(periodUs, 1))
{
}

std::optional<SlotPlace> SlotClock::place(const Frame& frame)
{
    const std::optional<std::int64_t> slot = place(frame.timestampUs, frame.deviceSequence);
    if (!slot)
        return std::nullopt;
    // A device's numbered frames keep the grid of the first one's stamp; stamped frames move
    // it back until it can go no further or they have come for a while.
    if (!settled_)
        settled_ = anchorSequence_.has_value() || originUs_ <= earliestOriginUs_ ||
                   lastTimestampUs_ - firstTimestampUs_ >= kGridSettleUs;
    return SlotPlace{*slot, slotStartUs(0), settled_};
}

std::optional<std::int64_t> SlotClock::place(std::int64_t timestampUs, std::optional<std::uint64_t> deviceSequence)
{
    if (!started_) {
        started_ = true;
        firstTimestampUs_ = timestampUs;
        earliestOriginUs_ = timestampUs - std::int64_t(periodUs_) * kGridSlackSixteenths / 16;
        anchor(timestampUs, deviceSequence, 0);
        return 0;
    }
    if (deviceSequence && anchorSequence_) {
        std::int64_t slot = 0;
        switch (placeBySequence(timestampUs, *deviceSequence, slot)) {
        case SequenceVerdict::Placed:
            return slot;
        case SequenceVerdict::Taken:
            return std::nullopt;
        case SequenceVerdict::Disagrees:
            break;
        }
    }
    const auto slot = placeByTimestamp(timestampUs);
    if (slot && deviceSequence)
        anchor(timestampUs, deviceSequence, *slot); // the device's numbers count from here again
    return slot;
}

SlotClock::SequenceVerdict SlotClock::placeBySequence(std::int64_t timestampUs, std::uint64_t sequence,
                                                      std::int64_t& slot)
{
    if (sequence <= lastSequence_)
        return SequenceVerdict::Disagrees; // the counter restarted
    const std::uint64_t steps = sequence - *anchorSequence_;
    const std::int64_t expectedUs = anchorTimestampUs_ + std::int64_t(steps) * deviceIntervalUs_;
    if (std::llabs(timestampUs - expectedUs) >= std::int64_t(std::max(periodUs_, deviceIntervalUs_)))
        return SequenceVerdict::Disagrees; // the device changed its rate, or its numbers jumped
    lastSequence_ = sequence;
    slot = anchorSlot_ + roundedDiv(std::int64_t(steps) * deviceIntervalUs_, periodUs_);
    if (slot <= lastSlot_)
        return SequenceVerdict::Taken; // a device faster than the file
    lastSlot_ = slot;
    lastTimestampUs_ = timestampUs;
    return SequenceVerdict::Placed;
}

std::optional<std::int64_t> SlotClock::placeByTimestamp(std::int64_t timestampUs)
{
    const std::int64_t period = periodUs_;
    const std::int64_t next = lastSlot_ + 1;
    const std::int64_t offsetUs = timestampUs - (originUs_ + next * period);
    std::int64_t slot = 0;
    if (offsetUs >= 0) {
        slot = next + offsetUs / period; // late by less than a period: still its own slot
        maxLatenessUs_ = std::max(maxLatenessUs_, offsetUs % period);
    } else if (originUs_ + offsetUs >= earliestOriginUs_ &&
               (timestampUs - lastTimestampUs_ >= period / 2 || maxLatenessUs_ - offsetUs < period)) {
        // Stamped earlier than the grid: the grid was late. A frame that comes hard on the
        // heels of the one before may move it only while every frame placed so far would
        // still lie within its own slot.
        originUs_ += offsetUs;
        maxLatenessUs_ -= offsetUs;
        slot = next;
    } else {
        return std::nullopt;
    }
    lastSlot_ = slot;
    lastTimestampUs_ = timestampUs;
    return slot;
}

void SlotClock::anchor(std::int64_t timestampUs, std::optional<std::uint64_t> sequence, std::int64_t slot)
{
    anchorSequence_ = sequence;
    anchorTimestampUs_ = timestampUs;
    anchorSlot_ = slot;
    if (sequence)
        lastSequence_ = *sequence;
    // A device's stamps are taken as it captures: its grid goes through the anchor frame.
    // The first frame's sets the grid for stamps that can only be late.
    if (slot == 0 || sequence) {
        originUs_ = timestampUs - slot * std::int64_t(periodUs_);
        maxLatenessUs_ = 0;
    }
    lastSlot_ = slot;
    lastTimestampUs_ = timestampUs;
}

SlotClock SlotClock::continuedAt(std::int64_t slot) const
{
    SlotClock next = *this;
    const std::int64_t shiftUs = slot * std::int64_t(periodUs_);
    next.originUs_ += shiftUs;
    next.earliestOriginUs_ += shiftUs;
    next.lastSlot_ -= slot;
    next.anchorSlot_ -= slot;
    return next;
}

std::int64_t SlotClock::slotStartUs(std::int64_t slot) const
{
    return originUs_ + slot * std::int64_t(periodUs_);
}

} // namespace capwindow
