// The slot clock: where frames stamped early, on time, late and very late go, with and
// without the device's own frame numbers; and when the grid has settled.
#include "capwindow/media/slot_clock.h"

#include <gtest/gtest.h>

#include <random>

using namespace capwindow;

namespace {

constexpr std::int64_t kP = 100000; // 10 frames per second
constexpr std::int64_t kT0 = 50'000'000;
constexpr std::int64_t kDropped = -1;

struct Stamp {
    double periods;                         // capture stamp, in periods after kT0
    std::optional<std::uint64_t> sequence;  // the device's frame number, if it has one
};

std::vector<std::int64_t> place(SlotClock& clock, const std::vector<Stamp>& stamps)
{
    std::vector<std::int64_t> slots;
    for (const Stamp& s : stamps)
        slots.push_back(clock.place(kT0 + std::int64_t(s.periods * kP), s.sequence).value_or(kDropped));
    return slots;
}

struct Case {
    const char* what;
    std::vector<Stamp> stamps;
    std::vector<std::int64_t> slots;
    std::uint32_t deviceIntervalUs = 0;
};

TEST(SlotClock, PlacesFramesByStampOrByTheDevicesNumbers)
{
    const std::vector<Case> cases = {
        {"on time", {{0, {}}, {1, {}}, {2, {}}}, {0, 1, 2}},
        {"late, well within a period", {{0, {}}, {1, {}}, {2.6, {}}, {3, {}}}, {0, 1, 2, 3}},
        {"late, just short of a period", {{0, {}}, {1, {}}, {2.99, {}}, {3, {}}}, {0, 1, 2, 3}},
        {"a period late: a frame was lost", {{0, {}}, {1, {}}, {3, {}}}, {0, 1, 3}},
        {"very late", {{0, {}}, {1, {}}, {5.4, {}}, {6, {}}}, {0, 1, 5, 6}},
        {"first frame late, the rest on time", {{0.5, {}}, {1, {}}, {2, {}}, {3, {}}}, {0, 1, 2, 3}},
        {"first frame most of a period late, the next ones on time", {{0.9, {}}, {1.05, {}}, {2, {}}}, {0, 1, 2}},
        {"early by more than the grid may move", {{0.97, {}}, {1, {}}, {2, {}}}, {0, kDropped, 1}},
        // A frame a quarter period after the one before may take the next slot only if no
        // frame placed so far would then lie a whole period behind its own slot. Here the
        // first frame, stamped 0.3 period late, would: the frame is a second one in slot 1.
        {"a second frame in a slot is dropped", {{0.3, {}}, {1, {}}, {1.25, {}}, {2, {}}}, {0, 1, kDropped, 2}},
        {"a source twice as fast as the file", {{0, {}}, {0.5, {}}, {1, {}}, {1.5, {}}, {2, {}}}, {0, 1, kDropped, 2, kDropped}},
        {"device numbers: a gap the driver dropped", {{0, 10}, {1, 11}, {3, 13}}, {0, 1, 3}},
        {"device numbers win over a late stamp", {{0, 10}, {1, 11}, {2.9, 12}, {3, 13}}, {0, 1, 2, 3}},
        {"device numbers win over an early stamp after a gap", {{0, 10}, {1, 11}, {2.4, 13}}, {0, 1, 3}},
        {"device numbers that restart: the stamps decide", {{0, 10}, {1, 11}, {2, 12}, {3, 0}, {4, 1}}, {0, 1, 2, 3, 4}},
        {"device numbers far from the stamps: the stamps decide", {{0, 10}, {1, 11}, {2, 40}, {3, 41}}, {0, 1, 2, 3}},
        {"device twice as fast as the file", {{0, 0}, {0.5, 1}, {1, 2}, {1.5, 3}, {2, 4}}, {0, 1, kDropped, 2, kDropped}, kP / 2},
    };
    for (const Case& c : cases) {
        SlotClock clock(kP, c.deviceIntervalUs);
        EXPECT_EQ(place(clock, c.stamps), c.slots) << c.what;
    }
}

// Five slots to a recording (one second at 5 frames per second): whether the frame stamped
// late near the end is the recording's last frame or the next recording's first.
TEST(SlotClock, LateFramesBeforeAtAndAfterATimeLimitsBoundary)
{
    constexpr std::uint32_t period = 200000;
    const std::uint64_t limit = slotsForTimeLimit(1, period);
    ASSERT_EQ(limit, 5u);
    struct Boundary {
        const char* what;
        double lastStamp; // of the frame after frame 3, in periods
        bool inRecording;
    };
    const Boundary cases[] = {
        {"frame 4 on time", 4.0, true},
        {"frame 4 0.6 period late", 4.6, true},
        {"frame 4 just short of a period late", 4.99, true},
        {"frame 4 lost, frame 5 on time", 5.0, false},
        {"frame 4 lost, frame 5 late", 5.3, false},
    };
    for (const auto& c : cases) {
        SlotClock clock(period);
        for (int n = 0; n < 4; ++n)
            ASSERT_EQ(clock.place(kT0 + n * period, std::nullopt), n);
        const auto slot = clock.place(kT0 + std::int64_t(c.lastStamp * period), std::nullopt);
        ASSERT_TRUE(slot) << c.what;
        EXPECT_EQ(std::uint64_t(*slot) < limit, c.inRecording) << c.what;
    }
}

TEST(SlotClock, SlotsOfATimeLimit)
{
    EXPECT_EQ(slotsForTimeLimit(1, 3'000'000), 1u) << "a limit holds at least one frame";
    EXPECT_EQ(slotsForTimeLimit(0, 40000), 0u);
    EXPECT_EQ(slotsForTimeLimit(2, 33333), 60u);
}

// A busy machine wakes the test picture's thread late by up to most of a period; at 60 frames
// per second not one of the frames that arrive may be dropped.
TEST(SlotClock, JitterAt60FramesPerSecondDropsNoDeliveredFrame)
{
    constexpr std::int64_t period = 16667;
    std::mt19937 random(15);
    std::uniform_int_distribution<std::int64_t> late(0, period * 9 / 10);
    for (int run = 0; run < 20; ++run) {
        SlotClock clock(period);
        int dropped = 0, misplaced = 0;
        for (std::int64_t n = 0; n < 360; ++n) {
            const auto slot = clock.place(kT0 + n * period + late(random), std::nullopt);
            dropped += slot ? 0 : 1;
            misplaced += slot && *slot != n ? 1 : 0;
        }
        EXPECT_EQ(dropped, 0) << "run " << run;
        EXPECT_EQ(misplaced, 0) << "run " << run;
    }
}

// A first frame stamped half a period late does not set the grid: the frames stamped on time
// after it move it back, so every stream of the file is cut where the limit's slot truly begins.
// The grid is settled (the file's sound may start) after half a second of stamped frames, or at
// once for a device's numbered ones.
TEST(SlotClock, TheGridFollowsTheFramesStampedOnTimeAfterALateFirstOneAndThenSettles)
{
    constexpr std::uint32_t period = 200000;
    SlotClock clock(period);
    const auto placeAt = [&](std::int64_t ts, std::optional<std::uint64_t> sequence = std::nullopt) {
        Frame frame;
        frame.timestampUs = ts;
        frame.deviceSequence = sequence;
        return clock.place(frame).value();
    };
    SlotPlace place = placeAt(kT0 + period / 2);
    EXPECT_EQ(place.slotZeroUs, kT0 + period / 2);
    EXPECT_FALSE(place.gridSettled);
    place = placeAt(kT0 + period);
    EXPECT_EQ(place.slotZeroUs, kT0);
    EXPECT_FALSE(place.gridSettled) << "a second frame may still come earlier";
    for (int n = 2; n < 5; ++n)
        place = placeAt(kT0 + n * period);
    EXPECT_EQ(place.slot, 4);
    EXPECT_EQ(clock.slotStartUs(5), kT0 + 1'000'000);
    EXPECT_TRUE(place.gridSettled);
    SlotClock next = clock.continuedAt(5);
    Frame boundary;
    boundary.timestampUs = kT0 + 5 * period;
    EXPECT_TRUE(next.place(boundary)->gridSettled) << "the next file of a chain goes on on the settled grid";
    SlotClock numbered(period);
    Frame first;
    first.timestampUs = kT0;
    first.deviceSequence = 7;
    EXPECT_TRUE(numbered.place(first)->gridSettled);
}

} // namespace
