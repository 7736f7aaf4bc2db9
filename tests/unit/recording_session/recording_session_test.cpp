// A capture window's recording session: starts taken and refused, the endings, the abort keys
// and buttons, the hand-over from one timed recording to the next.
#include "session_fixture.h"

#include <QTest>
#include <QWidget>

#include <numeric>

namespace teststub {
namespace {

using capture::CAPTUREPARMS;
using capture::kCapErrorRecordingNotStarted;
using State = RecordingSession::State;
using RecordingSessions = RecordingSessionFixture;

std::vector<std::uint64_t> numbers(std::uint64_t first, std::uint64_t count)
{
    std::vector<std::uint64_t> all(count);
    std::iota(all.begin(), all.end(), first);
    return all;
}

void limitedToOneSecond(CAPTUREPARMS& p)
{
    p.fLimitEnabled = 1;
    p.wTimeLimit = 1;
}

TEST_F(RecordingSessions, AStartIsRefusedWithoutFramesOrARecorderAndTakenOtherwise)
{
    struct Case {
        const char* name;
        bool deviceStarts;
        std::optional<std::string> recorderRefusal;
        bool started;
        std::vector<int> errorIds; // told to the program
    };
    const Case cases[] = {
        {"the device sends no frames", false, std::nullopt, false, {kCapErrorRecordingNotStarted}},
        {"the recorder cannot take the format", true, "no encoder for it", false, {}},
        {"started", true, std::nullopt, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deviceStarts = c.deviceStarts;
        recorderRefusal = c.recorderRefusal;
        errors.clear();
        const int changesBefore = streamChanges;
        EXPECT_EQ(start(), c.started);
        EXPECT_EQ(session->state(), c.started ? State::Running : State::Idle);
        EXPECT_EQ(recorders.size(), c.started ? 1u : 0u);
        EXPECT_EQ(connection->usesStream(), c.started) << "kept while starting, given back after a refusal";
        EXPECT_GE(streamChanges - changesBefore, c.started ? 1 : 2);
        std::vector<int> ids;
        for (const auto& error : errors)
            ids.push_back(error.first);
        EXPECT_EQ(ids, c.errorIds);
    }

    // After refusals, the recording shows as one only once its file is made.
    EXPECT_FALSE(session->capturingNow());
    recorders.at(0)->config.onFileCreated(); // as the recorder does, on its thread
    ASSERT_TRUE(waitFor([&] { return session->capturingNow(); }));
    // The program is told the name the file took with its first frame, not the one asked for.
    const std::string taken = request().path + "-2.avi";
    recorders.at(0)->config.onFileNamed(taken);
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses.back(), std::make_pair(capture::kCapStatusRecordingStarted, taken));

    EXPECT_FALSE(start()) << "one recording at a time";
    EXPECT_EQ(recorders.size(), 1u);
}

TEST_F(RecordingSessions, AStopEndsAtOnceHandsNothingOverAndKeepsTheCounts)
{
    ASSERT_TRUE(start()); // untimed: no recording follows it
    const auto recorder = recorders.at(0);
    for (std::uint64_t s = 0; s < 4; ++s)
        push(s);
    EXPECT_TRUE(session->stop(StopReason::Requested));
    EXPECT_EQ(session->state(), State::Stopping);
    EXPECT_TRUE(session->wantsStream()) << "while the file is finished";
    push(4);
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(recorder->reason(), StopReason::Requested);
    EXPECT_EQ(recorder->sequences(), numbers(0, 4)) << "nothing after the stop";
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(session->stats().framesWritten, 4u) << "the counts stay after the end";
    EXPECT_FALSE(session->stats().running);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), std::make_pair(capture::kCapStatusRecordingSaved, request().path));
    EXPECT_FALSE(session->wantsStream()) << "a stop hands no frame over";
    EXPECT_FALSE(connection->usesStream());
    EXPECT_FALSE(session->stop(StopReason::Requested)) << "nothing left to stop";

    // Ending now waits for the file.
    ASSERT_TRUE(start());
    session->endNow(StopReason::Destroyed);
    EXPECT_TRUE(session->idle());
    EXPECT_EQ(recorders.at(1)->reason(), StopReason::Destroyed);
    EXPECT_EQ(releases, 2);
}

TEST_F(RecordingSessions, TheAbortKeyAndButtonsOfEachRecordingEndIt)
{
    struct Case {
        const char* name;
        std::function<void(CAPTUREPARMS&)> setup;
        std::function<void(QWidget*)> action;
        std::optional<StopReason> expected; // empty: the recording goes on
    };
    const Case cases[] = {
        {"F4 as the abort key", [](CAPTUREPARMS& p) { p.vKeyAbort = 115; },
         [](QWidget* w) { QTest::keyClick(w, Qt::Key_F4); }, StopReason::AbortKey},
        {"the right button", [](CAPTUREPARMS& p) { p.fAbortRightMouse = 1; },
         [](QWidget* w) { QTest::mouseClick(w, Qt::RightButton); }, StopReason::AbortMouse},
        {"F4 once the next recording has none", [](CAPTUREPARMS& p) { p.vKeyAbort = 0; },
         [](QWidget* w) { QTest::keyClick(w, Qt::Key_F4); }, std::nullopt},
    };
    QWidget other; // any window of the program
    other.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start(c.setup));
        const auto recorder = recorders.back();
        c.action(&other);
        if (c.expected) {
            ASSERT_TRUE(waitUntilIdle());
            EXPECT_EQ(recorder->reason(), *c.expected);
        } else {
            EXPECT_EQ(session->state(), State::Running);
            session->stop(StopReason::Requested);
            ASSERT_TRUE(waitUntilIdle());
        }
    }
}

TEST_F(RecordingSessions, ATimedRecordingHandsTheFramesAfterItsBoundaryToTheNext)
{
    ASSERT_TRUE(start(limitedToOneSecond));
    for (std::uint64_t s = 0; s <= 10; ++s) // frame 10 is the first past one second
        push(s);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(recorders.at(0)->reason(), StopReason::TimeLimit);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().first, capture::kCapStatusEndedAtTimeLimit);
    EXPECT_TRUE(session->wantsStream()) << "the stream runs on for the next recording";
    EXPECT_TRUE(connection->usesStream());

    // A refused try leaves the frames for the next one.
    push(11);
    recorderRefusal = "busy";
    EXPECT_FALSE(start(limitedToOneSecond));
    EXPECT_TRUE(session->wantsStream());
    recorderRefusal.reset();
    push(12);
    ASSERT_TRUE(start(limitedToOneSecond));
    for (std::uint64_t s = 13; s <= 20; ++s)
        push(s);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(recorders.at(0)->sequences(), numbers(0, 10));
    EXPECT_EQ(recorders.at(1)->sequences(), numbers(10, 10)) << "every frame once, in one of the two";

    // No recording takes the frames kept after the second one: they go after a while, and the
    // stream with them.
    ASSERT_TRUE(waitFor([&] { return !session->wantsStream(); }));
    EXPECT_FALSE(connection->usesStream());
    EXPECT_EQ(feed.handOverFrames(), 0u);
}

// Monitoring's segments are timed recordings: however one is ended by hand, the next takes
// the frames that follow its last one, so no frame is lost or recorded twice at the cut.
TEST_F(RecordingSessions, ATimedRecordingEndedByHandHandsTheFollowingFramesToTheNext)
{
    std::uint64_t sequence = 0;
    for (const StopReason reason : {StopReason::Requested, StopReason::AbortKey, StopReason::AbortMouse}) {
        SCOPED_TRACE(stopReasonName(reason));
        ASSERT_TRUE(start(limitedToOneSecond));
        const auto cut = recorders.back();
        const std::uint64_t first = sequence;
        for (int i = 0; i < 4; ++i)
            push(sequence++);
        EXPECT_TRUE(session->stop(reason));
        const std::uint64_t firstAfterCut = sequence;
        push(sequence++); // comes while the cut file is being finished
        ASSERT_TRUE(waitUntilIdle());
        push(sequence++); // and after
        EXPECT_EQ(cut->reason(), reason);
        EXPECT_TRUE(session->wantsStream()) << "the frames wait for the next recording";

        ASSERT_TRUE(start(limitedToOneSecond));
        push(sequence++);
        const auto next = recorders.back();
        EXPECT_EQ(cut->sequences(), numbers(first, firstAfterCut - first));
        EXPECT_EQ(next->sequences(), numbers(firstAfterCut, sequence - firstAfterCut));
        EXPECT_EQ(next->slotsGiven().front(), 0) << "it begins where the cut one ended";
        session->endNow(StopReason::Destroyed);
        sequence += 20; // a fresh start for the next case
    }
}

TEST_F(RecordingSessions, AFormatChangeEndsTheRecordingAndDropsTheKeptFrames)
{
    ASSERT_TRUE(start(limitedToOneSecond));
    for (std::uint64_t s = 0; s <= 11; ++s)
        push(s);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_GT(feed.handOverFrames(), 0u);
    session->formatChanging();
    EXPECT_EQ(feed.handOverFrames(), 0u) << "frames of the old size";

    ASSERT_TRUE(start());
    push(0);
    session->formatChanging();
    EXPECT_EQ(session->state(), State::Stopping);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(recorders.at(1)->reason(), StopReason::Requested);
    EXPECT_EQ(recorders.at(1)->sequences(), numbers(0, 1));
}

} // namespace
} // namespace teststub
