/*
 * Compares each stream's last sign of life with the tick's time and reports only the moments a
 * stall begins or ends. Each kind has its own state, so one stream's stall leaves the others
 * untouched. stallText then puts a reported change into words.
 */
#include "capwindow/session/stall_watch.h"

#include <algorithm>

namespace capwindow {

std::optional<StallChange> StallWatch::observe(StallKind kind, std::optional<std::int64_t> lastSignUs,
                                               std::int64_t nowUs, std::int64_t stallUs)
{
    State& state = states_[index(kind)];
    if (!lastSignUs) {
        state.watched = false;
        // Ending the watch also closes a stall under way, so a reported start still gets its end.
        if (!state.stalled)
            return std::nullopt;
        state.stalled = false;
        return StallChange{kind, false, nowUs - state.quietSinceUs};
    }
    if (!state.watched) {
        state.watched = true;
        state.watchedSinceUs = nowUs;
    }
    // Watched from 10 s with a last frame at 3 s, the stream is quiet from 10 s and stalls at 12
    // s.
    const std::int64_t quietSince = std::max(*lastSignUs, state.watchedSinceUs);
    if (state.stalled) {
        // The same quiet start as before means no newer sign has come.
        if (quietSince == state.quietSinceUs)
            return std::nullopt;
        state.stalled = false;
        return StallChange{kind, false, nowUs - state.quietSinceUs};
    }
    if (nowUs - quietSince < stallUs)
        return std::nullopt;
    state.stalled = true;
    state.quietSinceUs = quietSince;
    return StallChange{kind, true, 0};
}

std::string stallText(const StallChange& change)
{
    const char* head = change.kind == StallKind::Write ? "寫入停頓"
                       : change.kind == StallKind::Sound ? "聲音停頓"
                                                         : "畫面停頓";
    if (change.started) {
        const char* what = change.kind == StallKind::Write ? "磁碟超過 2 秒沒回應"
                           : change.kind == StallKind::Sound ? "超過 2 秒沒收到聲音"
                                                             : "攝影機沒送來畫面";
        return std::string(head) + "：" + what;
    }
    // Rounds to the nearest second: 2,499,999 µs gives 2, 2,500,000 µs gives 3.
    const std::int64_t seconds = (change.lengthUs + 500'000) / 1'000'000;
    return std::string(head) + "結束：共 " + std::to_string(seconds) + " 秒";
}

} // namespace capwindow
