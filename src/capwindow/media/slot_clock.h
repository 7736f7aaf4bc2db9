#pragma once
// The one clock of a recording: which slot of the file each frame takes, how many slots a
// time limit holds, and when each slot begins (the sound of a file is cut at those times, in
// SoundTimeline).
//
// Slot 0 is the first frame's. After it:
// - A frame that carries the device's own frame number (V4L2's `sequence`, which counts
//   the frames the driver dropped too) takes the slot that number gives, at the device's
//   frame interval; its timestamp only has to agree within a period. When it does not (the
//   counter restarted, the device changed its rate), the clock starts again from that frame.
// - Other frames (the test pattern) are placed by timestamp. A stamp is taken after the
//   frame was captured, so it can only be late: a frame stamped less than a period after
//   the next free slot's time takes that slot, and one stamped earlier than it moves the
//   grid back to it (up to three quarters of a period in all, for a first frame stamped
//   late). A frame that falls in a slot already taken, less than half a period after the
//   frame before it, comes from a source faster than the file and is left out.
// A recording has one clock, the recording feed's: it places each frame and hands the
// recorder the frame with its place, and it decides where a timed recording ends.
//
// Not thread-safe: its owner keeps it on one thread (or under one lock).
#include "capwindow/media/frame.h"

#include <cstdint>
#include <optional>

namespace capwindow {

// Where the clock put a frame: its slot in the file, and the capture time at which slot 0
// begins on the grid the frames have set so far. The grid may still move back a little while
// the first frames come (a first frame stamped late); once `gridSettled`, it stays where it is
// but for the stamps' jitter, and the file's sound can start at slotZeroUs.
struct SlotPlace {
    std::int64_t slot = 0;
    std::int64_t slotZeroUs = 0;
    bool gridSettled = true;
};

// Slots of a time limit at a frame period: round(seconds * 1e6 / period), at least one for a
// limit of a second or more; none without a period.
std::uint64_t slotsForTimeLimit(std::uint32_t seconds, std::uint32_t periodUs);

class SlotClock {
public:
    // periodUs: the file's frame period. deviceIntervalUs: the device's frame interval, the
    // step of its frame numbers (0: the same as the file's period).
    explicit SlotClock(std::uint32_t periodUs, std::uint32_t deviceIntervalUs = 0);

    // The place of the next frame, or none when its slot is taken (the frame is left out).
    std::optional<SlotPlace> place(const Frame& frame);
    std::optional<std::int64_t> place(std::int64_t timestampUs, std::optional<std::uint64_t> deviceSequence);

    // The clock of the recording that follows this one in a chain, cut at `slot` (the limit):
    // that slot is its slot 0, and its frames go on on the same grid, so the two files meet
    // at one instant whatever the stamps of the frames around it.
    SlotClock continuedAt(std::int64_t slot) const;

    bool started() const { return started_; }
    std::int64_t lastSlot() const { return lastSlot_; }
    std::uint32_t periodUs() const { return periodUs_; }
    std::uint32_t deviceIntervalUs() const { return deviceIntervalUs_; }

    // The capture time at which a slot begins, on the grid the frames have set so far.
    // slotStartUs(limit) is where a timed recording ends, for every stream.
    std::int64_t slotStartUs(std::int64_t slot) const;

private:
    std::optional<std::int64_t> placeByTimestamp(std::int64_t timestampUs);
    enum class SequenceVerdict { Placed, Taken, Disagrees };
    SequenceVerdict placeBySequence(std::int64_t timestampUs, std::uint64_t sequence, std::int64_t& slot);
    void anchor(std::int64_t timestampUs, std::optional<std::uint64_t> sequence, std::int64_t slot);

    const std::uint32_t periodUs_;
    const std::uint32_t deviceIntervalUs_;
    bool started_ = false;
    std::int64_t originUs_ = 0;      // capture time of slot 0 on the grid
    std::int64_t earliestOriginUs_ = 0; // how far back the grid may still move
    std::int64_t maxLatenessUs_ = 0;   // the latest stamp of a placed frame, behind its slot's time
    std::int64_t lastSlot_ = -1;
    std::int64_t lastTimestampUs_ = 0; // of the last frame that took a slot
    std::int64_t firstTimestampUs_ = 0;
    bool settled_ = false; // the grid no longer moves back (see SlotPlace)
    // The frame the device's numbers count from.
    std::optional<std::uint64_t> anchorSequence_;
    std::int64_t anchorTimestampUs_ = 0;
    std::int64_t anchorSlot_ = 0;
    std::uint64_t lastSequence_ = 0;
};

} // namespace capwindow
