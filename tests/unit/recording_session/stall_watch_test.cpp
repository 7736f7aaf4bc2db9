// Stalls of the disk, the sound and the camera: each said once when it passes two seconds and
// once, with its length, when the stream shows life again; a stream just taken up is not
// stalled by its last sign of long ago.
#include "capwindow/session/stall_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using capwindow::StallChange;
using capwindow::StallKind;
using capwindow::StallWatch;

constexpr std::int64_t kS = 1'000'000;

struct Tick {
    std::int64_t nowUs;
    std::optional<std::int64_t> lastSignUs;
    const char* said; // "" nothing, else the text
};

std::vector<std::string> run(StallKind kind, const std::vector<Tick>& ticks)
{
    StallWatch watch;
    std::vector<std::string> failures;
    for (const Tick& tick : ticks) {
        const std::optional<StallChange> change = watch.observe(kind, tick.lastSignUs, tick.nowUs);
        const std::string said = change ? capwindow::stallText(*change) : "";
        if (said != tick.said)
            failures.push_back("at " + std::to_string(tick.nowUs / 1000) + " ms: said \"" + said + "\", expected \"" +
                               tick.said + "\"");
    }
    return failures;
}

TEST(StallWatch, AWriteNotReturnedForTwoSecondsIsSaidOnceThenWithItsLength)
{
    // The writer's last sign is the start of the write under way; `now` while none is.
    EXPECT_EQ(run(StallKind::Write, {{10 * kS, 10 * kS, ""},
                                     {11 * kS, 10 * kS + 500'000, ""},
                                     {12 * kS, 10 * kS + 500'000, ""}, // 1.5 s: not yet
                                     {13 * kS, 10 * kS + 500'000, "寫入停頓：磁碟超過 2 秒沒回應"},
                                     {30 * kS, 10 * kS + 500'000, ""}, // said once
                                     {50 * kS, 50 * kS, "寫入停頓結束：共 40 秒"},
                                     {51 * kS, 51 * kS, ""}}),
              std::vector<std::string>{});
}

TEST(StallWatch, SoundOrFramesThatCameAgainEndTheStallAndANewQuietStartsAnother)
{
    for (const StallKind kind : {StallKind::Sound, StallKind::Camera}) {
        const char* began = kind == StallKind::Sound ? "聲音停頓：超過 2 秒沒收到聲音"
                                                     : "畫面停頓：攝影機沒送來畫面";
        const char* ended = kind == StallKind::Sound ? "聲音停頓結束：共 30 秒" : "畫面停頓結束：共 30 秒";
        const char* again = kind == StallKind::Sound ? "聲音停頓結束：共 3 秒" : "畫面停頓結束：共 3 秒";
        EXPECT_EQ(run(kind, {{1 * kS, 1 * kS, ""},
                             {4 * kS, 1 * kS, began},
                             {31 * kS, 31 * kS, ended}, // a block came
                             {32 * kS, 31 * kS + 900'000, ""},
                             {34 * kS, 31 * kS + 900'000, began},
                             {35 * kS, 34 * kS + 900'000, again}}),
                  std::vector<std::string>{});
    }
}

TEST(StallWatch, AStreamTakenUpAnewIsQuietOnlyFromThenAndOneNoLongerWatchedEndsItsStall)
{
    EXPECT_EQ(run(StallKind::Camera, {{100 * kS, 5 * kS, ""},     // the last frame long ago: watched from now
                                      {101 * kS, 5 * kS, ""},
                                      {102 * kS, 5 * kS, "畫面停頓：攝影機沒送來畫面"},
                                      {110 * kS, std::nullopt, "畫面停頓結束：共 10 秒"}, // stream given up
                                      {111 * kS, std::nullopt, ""},
                                      {112 * kS, 5 * kS, ""}}),   // taken up again: quiet from here
              std::vector<std::string>{});
}

} // namespace
