#pragma once
// Stalls of what a recording depends on, each said once when it begins and once, with its
// length, when it ends: a disk write that has not returned, sound that stopped coming from a
// sound server still connected (hung or stopped), a camera that stopped sending frames. A
// server or camera that went away is said where it is lost, not here.
//
// Fed on the UI thread at a steady tick with each stream's last sign of life; knows no
// clock of its own, so tests drive it with plain numbers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace capwindow {

enum class StallKind { Write, Sound, Camera };

struct StallChange {
    StallKind kind;
    bool started = false;     // began (true) or ended (false)
    std::int64_t lengthUs = 0; // ended: how long it lasted
};

class StallWatch {
public:
    static constexpr std::int64_t kStallUs = 2'000'000;

    // `lastSignUs`: when this stream last showed it works (a write returned, a block of sound
    // or a frame came; now while a write is not under way); none while it is not watched
    // (nothing recording, no sound chosen, no camera streaming). A stream is quiet from the
    // later of its last sign and the moment its watch began, so a stream just taken up is not
    // stalled by a frame of long ago.
    std::optional<StallChange> observe(StallKind kind, std::optional<std::int64_t> lastSignUs, std::int64_t nowUs,
                                       std::int64_t stallUs = kStallUs);
    bool stalled(StallKind kind) const { return states_[index(kind)].stalled; }

private:
    struct State {
        bool watched = false;
        std::int64_t watchedSinceUs = 0;
        bool stalled = false;
        std::int64_t quietSinceUs = 0; // of the stall under way
    };
    static std::size_t index(StallKind kind) { return static_cast<std::size_t>(kind); }
    std::array<State, 3> states_{};
};

// The words for a change, in the program's language: the same head ("寫入停頓", ...) for its
// start and its end.
std::string stallText(const StallChange& change);

} // namespace capwindow
