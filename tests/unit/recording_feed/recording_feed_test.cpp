// The recording feed: frame-exact time limits and the hand-over between timed recordings.
#include "support/fake_recorder.h"

#include "capwindow/engine/recording_feed.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace capwindow;
using teststub::FakeRecorder;

namespace {

constexpr std::uint32_t kPeriod = 100000; // 10 frames per second

FramePtr frameAt(std::uint64_t sequence, std::int64_t timestampUs)
{
    auto frame = std::make_shared<Frame>();
    frame->sequence = sequence;
    frame->timestampUs = timestampUs;
    return frame;
}

std::shared_ptr<FakeRecorder> newRecorder() { return std::make_shared<FakeRecorder>(RecorderConfig{}, nullptr); }

FeedPlan limitedTo(std::uint32_t seconds) { return {kPeriod, slotsForTimeLimit(seconds, kPeriod)}; }

TEST(RecordingFeed, SlotsForTimeLimitRoundToTheNearestFrame)
{
    EXPECT_EQ(slotsForTimeLimit(5, 66667), 75u);
    EXPECT_EQ(slotsForTimeLimit(1, 33333), 30u);
    EXPECT_EQ(slotsForTimeLimit(300, 40000), 7500u);
    EXPECT_EQ(slotsForTimeLimit(4294967295u, 1000), 4294967295000ull);
    EXPECT_EQ(slotsForTimeLimit(3, 0), 0u);
}

// Each recording ends at its boundary frame, stopped by the feed itself (the limit callback
// only reports it), and holds the slots 0 to 9 of its own clock, carried frames first.
TEST(RecordingFeed, ChainedTimedRecordingsHoldEveryFrameOnce)
{
    RecordingFeed feed;
    int limits = 0;
    std::vector<std::shared_ptr<FakeRecorder>> recorders;
    std::uint64_t sequence = 0;
    // Timestamps jitter by a fifth of a period either way, as a real device's do.
    const auto next = [&] {
        const std::int64_t jitter = std::int64_t(sequence % 3) * 20000 - 20000;
        feed.push(frameAt(sequence, std::int64_t(sequence) * kPeriod + jitter + 5'000'000));
        ++sequence;
    };

    for (int segment = 0; segment < 4; ++segment) {
        recorders.push_back(newRecorder());
        const int limitsBefore = limits;
        feed.attach(*recorders.back(), limitedTo(1), [&] { ++limits; });
        while (limits == limitsBefore)
            next();
        // The next recording starts a few frames later, well within the hand-over second.
        for (int i = 0; i < segment + 2; ++i)
            next();
    }

    std::vector<std::uint64_t> all;
    for (const auto& recorder : recorders) {
        const auto got = recorder->sequences();
        EXPECT_EQ(got.size(), 10u) << "one second at 10 frames per second";
        std::vector<std::int64_t> slots(10);
        std::iota(slots.begin(), slots.end(), 0);
        EXPECT_EQ(recorder->slotsGiven(), slots);
        EXPECT_TRUE(recorder->stopped());
        EXPECT_EQ(recorder->reason(), StopReason::TimeLimit);
        all.insert(all.end(), got.begin(), got.end());
    }
    std::vector<std::uint64_t> expected(all.size());
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(limits, 4);
}

TEST(RecordingFeed, HandOverLastsOneSecondAfterTheReportedEndAndNotPastAUserStop)
{
    constexpr std::int64_t second = 1'000'000;
    RecordingFeed feed;
    auto first = newRecorder();
    feed.attach(*first, limitedTo(1), [] {});
    for (std::uint64_t s = 0; s <= 10; ++s) // frame 10, at 1 s, is the boundary
        feed.push(frameAt(s, std::int64_t(s) * kPeriod));
    EXPECT_TRUE(feed.handOverPending());
    EXPECT_EQ(feed.handOverFrames(), 1u);

    // While the ended recording is being finished, the frames wait for the next one ...
    feed.push(frameAt(11, 2 * second + second / 2));
    EXPECT_EQ(feed.handOverFrames(), 2u);
    // ... and for one second after it is reported ended.
    feed.startHandOverClock(2 * second + 6 * kPeriod);
    feed.push(frameAt(12, 3 * second + 5 * kPeriod));
    EXPECT_EQ(feed.handOverFrames(), 3u);
    feed.push(frameAt(13, 3 * second + 6 * kPeriod));
    EXPECT_FALSE(feed.handOverPending()) << "a second after the end: the next recording starts fresh";
    auto late = newRecorder();
    EXPECT_EQ(feed.attach(*late, limitedTo(1), [] {}), 0u);
    feed.push(frameAt(14, 4 * second));
    EXPECT_EQ(late->sequences(), std::vector<std::uint64_t>{14});

    // A recording stopped by the user hands nothing over.
    feed.detach();
    feed.push(frameAt(15, 4 * second + kPeriod));
    EXPECT_FALSE(feed.handOverPending());
    EXPECT_EQ(late->sequences(), std::vector<std::uint64_t>{14});

    // An end that is never reported does not hold frames for more than a few seconds.
    RecordingFeed unreported;
    auto unreportedRecorder = newRecorder();
    unreported.attach(*unreportedRecorder, limitedTo(1), [] {});
    for (std::uint64_t s = 0; s <= 10; ++s)
        unreported.push(frameAt(s, std::int64_t(s) * kPeriod));
    unreported.push(frameAt(11, kPeriod * 10 + RecordingFeed::kHandOverMaxHoldUs - 1));
    EXPECT_TRUE(unreported.handOverPending());
    unreported.push(frameAt(12, kPeriod * 10 + RecordingFeed::kHandOverMaxHoldUs));
    EXPECT_FALSE(unreported.handOverPending());
}

TEST(RecordingFeed, LimitShorterThanTheCarriedFramesEndsAmongThem)
{
    RecordingFeed feed;
    auto first = newRecorder();
    feed.attach(*first, limitedTo(1), [] {});
    for (std::uint64_t s = 0; s < 16; ++s) // boundary at 10, then 5 more carried
        feed.push(frameAt(s, std::int64_t(s) * kPeriod));
    ASSERT_EQ(feed.handOverFrames(), 6u);

    auto shortOne = newRecorder();
    int limits = 0;
    FeedPlan plan{kPeriod, 3};
    feed.attach(*shortOne, plan, [&] { ++limits; });
    EXPECT_EQ(shortOne->sequences(), (std::vector<std::uint64_t>{10, 11, 12}));
    EXPECT_EQ(limits, 1);
    EXPECT_EQ(feed.handOverFrames(), 3u);

    auto next = newRecorder();
    feed.attach(*next, {kPeriod, std::nullopt}, [] {});
    feed.push(frameAt(16, 16 * kPeriod));
    EXPECT_EQ(next->sequences(), (std::vector<std::uint64_t>{13, 14, 15, 16}));
}

// A hand-over of large frames holds a bounded number of bytes: the frames beyond are not
// kept (the next file leaves their slots empty), the hand-over itself goes on, and the
// boundary frame is kept even when it alone is over the bound.
TEST(RecordingFeed, HandOverKeepsFramesUpToItsByteBound)
{
    constexpr std::size_t kFrameBytes = 1000;
    auto sized = [](std::uint64_t s, std::size_t bytes) {
        auto frame = std::make_shared<Frame>();
        frame->sequence = s;
        frame->timestampUs = std::int64_t(s) * kPeriod;
        frame->data.resize(bytes);
        frame->size = bytes;
        return FramePtr(frame);
    };
    struct Case {
        std::size_t boundaryBytes;
        std::vector<std::uint64_t> carried;
        std::size_t notKept;
    };
    for (const Case& c : {Case{kFrameBytes, {10, 11, 12}, 3}, Case{10 * kFrameBytes, {10}, 5}}) {
        SCOPED_TRACE(c.boundaryBytes);
        RecordingFeed feed(RecordingFeed::kHandOverWindowUs, RecordingFeed::kHandOverMaxHoldUs,
                           RecordingFeed::kHandOverMaxFrames, 3 * kFrameBytes);
        auto first = newRecorder();
        feed.attach(*first, limitedTo(1), [] {});
        for (std::uint64_t s = 0; s < 16; ++s)
            feed.push(sized(s, s == 10 ? c.boundaryBytes : kFrameBytes));
        EXPECT_EQ(first->sequences().size(), 10u);
        EXPECT_EQ(feed.handOverFrames(), c.carried.size());
        EXPECT_EQ(feed.handOverFramesNotKept(), c.notKept);
        EXPECT_TRUE(feed.handOverPending());

        auto next = newRecorder();
        feed.attach(*next, {kPeriod, std::nullopt}, [] {});
        feed.push(sized(16, kFrameBytes));
        std::vector<std::uint64_t> expected = c.carried;
        expected.push_back(16);
        EXPECT_EQ(next->sequences(), expected);
    }
}

// A timed recording ended by hand (stop, abort key or button) is cut like one at its limit:
// the frames that follow go to the next recording, which begins on the same grid right after
// the last frame of the cut one. An untimed recording has no next one to hand to.
TEST(RecordingFeed, ATimedRecordingCutByHandHandsTheFollowingFramesToTheNext)
{
    RecordingFeed feed;
    auto cut = newRecorder();
    feed.attach(*cut, limitedTo(10), [] {});
    for (std::uint64_t s = 0; s < 5; ++s)
        feed.push(frameAt(s, std::int64_t(s) * kPeriod));
    ASSERT_TRUE(feed.cut(StopReason::AbortKey, 5 * kPeriod - kPeriod / 2));
    EXPECT_TRUE(cut->stopped());
    EXPECT_EQ(cut->reason(), StopReason::AbortKey);
    // The next frame came late, two periods after the cut: its slot stays empty, not lost.
    for (std::uint64_t s = 5; s < 8; ++s)
        feed.push(frameAt(s, std::int64_t(s + 1) * kPeriod));
    EXPECT_EQ(cut->sequences(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(feed.handOverFrames(), 3u);

    auto next = newRecorder();
    EXPECT_EQ(feed.attach(*next, limitedTo(10), [] {}), 3u);
    EXPECT_EQ(next->sequences(), (std::vector<std::uint64_t>{5, 6, 7}));
    EXPECT_EQ(next->slotsGiven(), (std::vector<std::int64_t>{1, 2, 3}));

    RecordingFeed untimed;
    auto single = newRecorder();
    untimed.attach(*single, FeedPlan{kPeriod, std::nullopt}, [] {});
    untimed.push(frameAt(0, 0));
    EXPECT_FALSE(untimed.cut(StopReason::Requested, kPeriod));
    EXPECT_FALSE(single->stopped()) << "the caller stops it";
}

// A timed recording whose frames stop coming ends a grace after its limit (counted from its
// first frame's arrival) at the latest: the feed decides, as it does at the boundary frame,
// and what comes afterwards starts the next recording.
TEST(RecordingFeed, ATimedRecordingWhoseFramesStopEndsAfterItsLimitAndAGrace)
{
    RecordingFeed feed;
    auto quiet = newRecorder();
    int limits = 0;
    const std::int64_t before = steadyNowUs();
    feed.attach(*quiet, limitedTo(1), [&] { ++limits; });
    for (std::uint64_t s = 0; s < 4; ++s)
        feed.push(frameAt(s, std::int64_t(s) * kPeriod));
    const std::int64_t after = steadyNowUs();
    EXPECT_FALSE(feed.endIfQuiet(before + 1'000'000 + RecordingFeed::kQuietGraceUs - 1000));
    EXPECT_FALSE(quiet->stopped());
    EXPECT_TRUE(feed.endIfQuiet(after + 1'000'000 + RecordingFeed::kQuietGraceUs));
    EXPECT_EQ(limits, 1);
    EXPECT_EQ(quiet->reason(), StopReason::TimeLimit);
    EXPECT_FALSE(feed.endIfQuiet(after + 9'000'000)) << "once";

    feed.push(frameAt(4, 3 * kPeriod + 2'100'000));
    EXPECT_EQ(quiet->sequences(), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(feed.handOverFrames(), 1u);
    auto next = newRecorder();
    EXPECT_EQ(feed.attach(*next, limitedTo(1), [] {}), 1u);
    EXPECT_EQ(next->sequences(), std::vector<std::uint64_t>{4});
    EXPECT_EQ(next->slotsGiven(), std::vector<std::int64_t>{0}) << "a grid of its own";
}

} // namespace
