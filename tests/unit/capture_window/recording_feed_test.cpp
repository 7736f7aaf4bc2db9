// The recording feed: frame-exact time limits and the hand-over between timed recordings.
#include "fake_recorder.h"

#include "capwindow/engine/recording_feed.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace capwindow;
using teststub::FakeRecorder;

namespace {

constexpr std::uint32_t kPeriod = 100000; // 10 frames per second

// A frame with just a number and a time. The tests here look at which frames reach a recorder, so
// size and picture are left at their defaults.
FramePtr frameAt(std::uint64_t sequence, std::int64_t timestampUs)
{
    auto frame = std::make_shared<Frame>();
    frame->sequence = sequence;
    frame->timestampUs = timestampUs;
    return frame;
}

std::shared_ptr<FakeRecorder> newRecorder() { return std::make_shared<FakeRecorder>(RecorderConfig{}, nullptr); }

// A plan with the time limit turned into a count of frames: 1 second at kPeriod gives 10 slots.
FeedPlan limitedTo(std::uint32_t seconds) { return {kPeriod, slotsForTimeLimit(seconds, kPeriod)}; }

TEST(RecordingFeed, SlotsForTimeLimitRoundToTheNearestFrame)
{
    // 5,000,000 / 66667 is about 74.9996, so cutting off would lose a frame and give 74. The
    // largest limit needs a 64-bit product, and a period of 0 gives 0 instead of a division by
    // zero.
    EXPECT_EQ(slotsForTimeLimit(5, 66667), 75u);
    EXPECT_EQ(slotsForTimeLimit(1, 33333), 30u);
    EXPECT_EQ(slotsForTimeLimit(300, 40000), 7500u);
    EXPECT_EQ(slotsForTimeLimit(4294967295u, 1000), 4294967295000ull);
    EXPECT_EQ(slotsForTimeLimit(3, 0), 0u);
}

TEST(RecordingFeed, ChainedTimedRecordingsHoldEveryFrameOnce)
{
    RecordingFeed feed;
    int limits = 0;
    std::vector<std::shared_ptr<FakeRecorder>> recorders;
    std::uint64_t sequence = 0;
    // Timestamps jitter by a fifth of a period either way, as a real device's do.
    const auto next = [&] {
        // Gives -20000, 0 and 20000 in turn, so neighbouring frames stay at least 60000 apart and
        // in order. The added 5 seconds make the first timestamp 4,980,000: slots have to be
        // counted from the first frame, not from zero.
        const std::int64_t jitter = std::int64_t(sequence % 3) * 20000 - 20000;
        feed.push(frameAt(sequence, std::int64_t(sequence) * kPeriod + jitter + 5'000'000));
        ++sequence;
    };

    for (int segment = 0; segment < 4; ++segment) {
        recorders.push_back(newRecorder());
        const int limitsBefore = limits;
        // Frames pushed after the limit of the recording before are still in the feed and must
        // come to this recorder first.
        feed.attach(recorders.back(), limitedTo(1), [&] { ++limits; });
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
        all.insert(all.end(), got.begin(), got.end());
    }
    // Numbered from 0 without a gap, so equality rules out a frame lost, doubled or out of order
    // where one recording ends and the next begins.
    std::vector<std::uint64_t> expected(all.size());
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(limits, 4);
}

TEST(RecordingFeed, HandOverEndsAfterOneSecondAndOnUserStop)
{
    RecordingFeed feed;
    auto first = newRecorder();
    feed.attach(first, limitedTo(1), [] {});
    for (std::uint64_t s = 0; s <= 10; ++s)
        feed.push(frameAt(s, std::int64_t(s) * kPeriod));
    EXPECT_TRUE(feed.handOverPending());
    // Frames 0 to 9 fill the ten slots. Frame 10 is the first one past the boundary and is
    // carried.
    EXPECT_EQ(feed.handOverFrames(), 1u);

    // A frame a second after the boundary ends the hand-over: the next recording is fresh.
    feed.push(frameAt(11, 10 * kPeriod + 1'000'000));
    EXPECT_FALSE(feed.handOverPending());
    auto late = newRecorder();
    // The boundary is at 1,000,000 and frame 11 came at 2,000,000, so exactly one second is
    // already too late. Frames 10 and 11 are gone, and the recorder starts with 12.
    EXPECT_EQ(feed.attach(late, limitedTo(1), [] {}), 0u);
    feed.push(frameAt(12, 10 * kPeriod + 1'100'000));
    EXPECT_EQ(late->sequences(), std::vector<std::uint64_t>{12});

    // A recording stopped by the user hands nothing over.
    feed.detach();
    feed.push(frameAt(13, 10 * kPeriod + 1'200'000));
    EXPECT_FALSE(feed.handOverPending());
    EXPECT_EQ(late->sequences(), std::vector<std::uint64_t>{12});
}

TEST(RecordingFeed, LimitShorterThanTheCarriedFramesEndsAmongThem)
{
    RecordingFeed feed;
    feed.attach(newRecorder(), limitedTo(1), [] {});
    for (std::uint64_t s = 0; s < 16; ++s) // boundary at 10, then 5 more carried
        feed.push(frameAt(s, std::int64_t(s) * kPeriod));
    ASSERT_EQ(feed.handOverFrames(), 6u);

    auto shortOne = newRecorder();
    int limits = 0;
    FeedPlan plan{kPeriod, 3};
    // The three slots are filled from the six carried frames inside attach, so the limit callback
    // has already run when it returns. Frames 13 to 15 stay carried for the recording after this
    // one.
    feed.attach(shortOne, plan, [&] { ++limits; });
    EXPECT_EQ(shortOne->sequences(), (std::vector<std::uint64_t>{10, 11, 12}));
    EXPECT_EQ(limits, 1);
    EXPECT_EQ(feed.handOverFrames(), 3u);

    auto next = newRecorder();
    // Without a limit the recorder takes the rest of the carried frames and then goes straight on
    // with live ones.
    feed.attach(next, {kPeriod, std::nullopt}, [] {});
    feed.push(frameAt(16, 16 * kPeriod));
    EXPECT_EQ(next->sequences(), (std::vector<std::uint64_t>{13, 14, 15, 16}));
}

} // namespace
