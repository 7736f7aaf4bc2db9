#pragma once
// Events: activity above a sensitivity for at least a set time; two that are close become one.
//
// The same detector runs while recording (a second at a time, so a command can run at an
// event's start) and over a folder's index afterwards (findEvents), so both find the same
// events in the same seconds.
#include <cstdint>
#include <optional>
#include <vector>

namespace activity {

struct EventSettings {
    double sensitivity = 0.01; // share of the picture that must change: 1%
    int minimumSeconds = 1;    // seconds in a row above it before an event starts
    int mergeSeconds = 5;      // quiet seconds that still join two events into one
};

struct Event {
    std::int64_t start = 0;   // unix seconds: its first active second
    std::int64_t end = 0;     // the second after its last active one
    std::int64_t busiest = 0; // its second of most change
    double peak = 0.0;        // the share changed in that second

    bool operator==(const Event&) const = default;
};

struct SecondActivity {
    std::int64_t second = 0; // unix seconds
    double share = 0.0;      // 0 to 1
};

class EventDetector {
public:
    explicit EventDetector(EventSettings settings = {});

    struct Step {
        std::optional<Event> ended;   // an earlier event is over (said before a new one starts)
        std::optional<Event> started; // an event starts; its end and peak are those so far
        bool busier = false;          // the open event has a new busiest second: this one
    };
    // The next second; seconds come in rising order, and a second left out is quiet.
    Step add(const SecondActivity& second);
    // Ends the open event, if any (the recording stopped).
    std::optional<Event> finish();
    const std::optional<Event>& open() const { return open_; }

private:
    EventSettings settings_;
    std::optional<std::int64_t> last_; // the last second added
    std::int64_t runStart_ = 0;        // the active seconds in a row up to last_
    int runLength_ = 0;
    Event runBest_;                    // the busiest second of that run
    std::optional<Event> open_;
};

// Every event in a folder's seconds (rising order).
std::vector<Event> findEvents(const std::vector<SecondActivity>& seconds, const EventSettings& settings = {});

} // namespace activity
