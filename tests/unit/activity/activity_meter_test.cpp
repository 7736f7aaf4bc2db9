// Activity and events on a watched scene: every crossing found within a second, nothing in
// the still minutes despite noise, slow light and exposure jumps.
#include "activity/activity_meter.h"
#include "activity/event_detector.h"
#include "watched_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace activity;

namespace {

// Runs scripted scenes through the meter and the event detector and compares the events found with
// the crossings the script put in. Pictures go into an ActivityMeter in time order, the largest
// share of each second becomes a SecondActivity, and findEvents turns that list into events. The
// meter remembers what it saw, so the order of the pictures matters. The detector is also tested
// alone, on seconds written by hand.
constexpr int kPicturesPerSecond = 5;
constexpr std::int64_t kEpoch = 1'800'000'000; // the scene's first second, unix time

// The seconds of a scene as the program measures them: the busiest picture of each second.
std::vector<SecondActivity> measureScene(scene::WatchedScene& watched, double seconds)
{
    ActivityMeter meter;
    std::vector<SecondActivity> result;
    for (int s = 0; s < static_cast<int>(seconds); ++s) {
        double peak = 0;
        // Second 45 is sampled at 45.0, 45.2 and so on to 45.8, so a crossing begun at 45.5 can
        // first show at 45.6 and still counts for second 45.
        for (int i = 0; i < kPicturesPerSecond; ++i)
            peak = std::max(peak, meter.measure(watched.at(s + double(i) / kPicturesPerSecond)));
        result.push_back({kEpoch + s, peak});
    }
    return result;
}

// Only the first character of the variable is looked at; unset, or beginning with anything but 1,
// it gives the short form.
scene::Script sceneScript()
{
    // The form for CI: 90 s with three crossings, the light's cycle squeezed into a minute.
    // RECORDER_ACTIVITY_LONG=1: ten minutes, three crossings, a slow cycle of light.
    if (const char* longForm = std::getenv("RECORDER_ACTIVITY_LONG"); longForm && *longForm == '1')
        return {600, {{120, 4}, {301.5, 6}, {480, 2}}, {60, 200, 400}, 400, 0.3, 4.0};
    return {90, {{20, 4}, {45.5, 6}, {70, 2}}, {10, 33, 60}, 60, 0.25, 4.0};
}

} // namespace

TEST(ActivityOnAWatchedScene, EveryCrossingIsFoundWithinASecondAndNothingElse)
{
    const scene::Script script = sceneScript();
    scene::WatchedScene watched(160, 90, script);
    const std::vector<SecondActivity> seconds = measureScene(watched, script.seconds);
    const std::vector<Event> events = findEvents(seconds);

    // Has to stop on a mismatch, as the loop uses an event's index to pick its burst.
    ASSERT_EQ(events.size(), script.bursts.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const scene::Burst& burst = script.bursts[i];
        const double start = static_cast<double>(events[i].start - kEpoch);
        const double end = static_cast<double>(events[i].end - kEpoch);
        EXPECT_NEAR(start, burst.start, 1.0) << "crossing " << i;
        // The crossing begun at 45.5 lasts 6 s and ends at 51.5; events end on whole seconds, so
        // 51 and 52 both pass.
        EXPECT_NEAR(end, burst.start + burst.length, 1.0) << "crossing " << i;
    }
    // The still seconds (a second away from any crossing) stay below the sensitivity.
    for (const SecondActivity& second : seconds) {
        const double t = static_cast<double>(second.second - kEpoch);
        // Second t covers pictures up to t + 0.8, so its neighbours are asked about too. Second 44
        // is skipped because 46 lies in the crossing begun at 45.5.
        if (t > 2 && !watched.busyAt(t - 1) && !watched.busyAt(t) && !watched.busyAt(t + 1) &&
            !watched.busyAt(t + 2)) {
            EXPECT_LT(second.share, EventSettings{}.sensitivity) << "still second " << t;
        }
    }
}

TEST(ActivityMeter, AnExposureJumpAndAChangeOfSizeAreNoChange)
{
    scene::WatchedScene watched(160, 90, {30, {}, {10}, 60, 0.0, 3.0});
    ActivityMeter meter;
    for (double t = 0; t < 20; t += 0.2)
        EXPECT_LT(meter.measure(watched.at(t)), 0.002) << t;
    // The same meter now gets 80 by 45 pictures, which cannot be compared pixel by pixel with the
    // 160 by 90 ones before them.
    scene::WatchedScene small(80, 45, {30, {}, {}, 60, 0.0, 3.0});
    EXPECT_EQ(meter.measure(small.at(0)), 0.0); // starts afresh
    EXPECT_LT(meter.measure(small.at(0.2)), 0.002);
}

TEST(ActivityMeter, SomethingThatStaysBecomesTheSceneWithinTwoMinutes)
{
    scene::WatchedScene still(160, 90, {200, {}, {}, 60, 0.0, 3.0});
    ActivityMeter meter;
    double first = 0, last = 0;
    for (double t = 0; t < 120; t += 0.2) {
        activity::GreyPicture picture = still.at(t);
        // The patch is 16 by 30 pixels, 480 of 14400 or about 3.3%, which leaves room above the
        // 0.02 asked of the first second.
        if (t >= 5) // something dark is put down and stays
            for (int y = 30; y < 60; ++y)
                for (int x = 40; x < 56; ++x)
                    picture.pixels[static_cast<std::size_t>(y) * 160 + x] = 20;
        const double share = meter.measure(picture);
        if (t >= 5 && t < 6)
            first = std::max(first, share);
        last = share;
    }
    EXPECT_GT(first, 0.02);
    EXPECT_LT(last, 0.002);
}

struct DetectorCase {
    const char* name;
    EventSettings settings;
    std::vector<SecondActivity> seconds; // share in permille for readability below
    // An event is its start, its end, the busiest second and that second's share. The end is one
    // past the last busy second.
    std::vector<Event> expected;
};

TEST(EventDetector, FindsMergesAndIgnoresAsTold)
{
    auto at = [](std::vector<std::pair<std::int64_t, double>> list) {
        std::vector<SecondActivity> out;
        for (auto [s, share] : list)
            out.push_back({s, share});
        return out;
    };
    // With a merge time of 5, seconds 1 and 7 have five between them (2 to 6) and join, while 1
    // and 8 have six and do not. Seconds missing from the list count as quiet there, but they
    // break a run that has yet to reach the minimum length. The end of the list closes an open
    // event.
    const DetectorCase cases[] = {
        {"one second over", {0.01, 1, 5}, at({{1, 0}, {2, 0.05}, {3, 0}}), {{2, 3, 2, 0.05}}},
        {"too short", {0.01, 3, 5}, at({{1, 0.05}, {2, 0.05}, {3, 0}, {4, 0.2}}), {}},
        {"long enough, busiest before the start was known", {0.01, 2, 5}, at({{1, 0.3}, {2, 0.05}, {3, 0}}),
         {{1, 3, 1, 0.3}}},
        {"close ones merge", {0.01, 1, 5}, at({{1, 0.05}, {2, 0}, {7, 0.1}, {8, 0}}), {{1, 8, 7, 0.1}}},
        {"far ones do not", {0.01, 1, 5}, at({{1, 0.05}, {8, 0.1}}), {{1, 2, 1, 0.05}, {8, 9, 8, 0.1}}},
        {"quiet seconds end it", {0.01, 1, 2}, at({{1, 0.05}, {2, 0}, {3, 0}, {4, 0}, {5, 0.05}}),
         {{1, 2, 1, 0.05}, {5, 6, 5, 0.05}}},
        {"a missing second breaks a run", {0.01, 2, 0}, at({{1, 0.05}, {3, 0.05}}), {}},
        {"a second from the past is ignored", {0.01, 1, 5}, at({{5, 0.05}, {3, 0.5}, {6, 0}}), {{5, 6, 5, 0.05}}},
        {"below the sensitivity", {0.1, 1, 5}, at({{1, 0.05}, {2, 0.09}}), {}},
    };
    for (const DetectorCase& c : cases)
        EXPECT_EQ(findEvents(c.seconds, c.settings), c.expected) << c.name;
}

TEST(EventDetector, SaysTheStartAsItComesAndTheEndAfterTheMergeTime)
{
    EventDetector detector({0.01, 2, 3});
    EXPECT_FALSE(detector.add({10, 0.05}).started);
    const EventDetector::Step second = detector.add({11, 0.08});
    ASSERT_TRUE(second.started);
    // Two busy seconds are needed, so the event is known only at 11, yet its start goes back to
    // 10.
    EXPECT_EQ(second.started->start, 10);
    EXPECT_TRUE(detector.add({12, 0.2}).busier);
    for (std::int64_t s = 13; s <= 15; ++s) // three quiet seconds still join
        EXPECT_FALSE(detector.add({s, 0}).ended) << s;
    const EventDetector::Step over = detector.add({16, 0});
    ASSERT_TRUE(over.ended);
    // The quiet seconds waited through are not part of the event: the last busy one is 12, so it
    // ends at 13, though this is said only at 16, the fourth quiet second.
    EXPECT_EQ(*over.ended, (Event{10, 13, 12, 0.2}));
}
