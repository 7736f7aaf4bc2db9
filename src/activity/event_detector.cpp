/*
 * Turns a rising series of per-second shares into events. A second is first checked against the
 * open event, which it may close, then counted into the current run of active seconds, and last
 * used to extend the open event or to open a new one. The run is kept apart from the event because
 * a run below the minimum opens none. finish() has to follow the last second, or an event still
 * open is lost.
 */
#include "activity/event_detector.h"

namespace activity {

EventDetector::EventDetector(EventSettings settings) : settings_(settings) {}

EventDetector::Step EventDetector::add(const SecondActivity& second)
{
    Step step;
    if (last_ && second.second <= *last_)
        return step; // out of order: the clock was set back; the second is ignored
    const bool contiguous = last_ && second.second == *last_ + 1;
    last_ = second.second;

    // Quiet for longer than the merge allows: the open event is over.
    if (open_ && second.second - (open_->end - 1) - 1 > settings_.mergeSeconds) {
        step.ended = open_;
        open_.reset();
    }
    const bool active = second.share >= settings_.sensitivity && second.share > 0.0;
    if (!active) {
        runLength_ = 0;
        // With a merge of 5 and a last active second of 10, second 16 is the sixth quiet one and
        // ends the event; activity at 16 would still have joined it.
        if (open_ && second.second - (open_->end - 1) >= settings_.mergeSeconds + 1) {
            step.ended = open_;
            open_.reset();
        }
        return step;
    }
    if (!contiguous || runLength_ == 0) {
        runStart_ = second.second;
        runLength_ = 0;
        runBest_ = {};
    }
    ++runLength_;
    if (runLength_ == 1 || second.share > runBest_.peak) {
        runBest_.busiest = second.second;
        runBest_.peak = second.share;
    }
    // An open event grows by a single active second; the minimum applies to opening one.
    if (open_) {
        open_->end = second.second + 1;
        if (second.share > open_->peak) {
            open_->peak = second.share;
            open_->busiest = second.second;
            step.busier = true;
        }
    } else if (runLength_ >= settings_.minimumSeconds) {
        // Dated back to the run's start: with a minimum of 3 and activity in 10, 11 and 12, the
        // event opens at 12 with start 10 and end 13.
        open_ = Event{runStart_, second.second + 1, runBest_.busiest, runBest_.peak};
        step.started = open_;
    }
    return step;
}

std::optional<Event> EventDetector::finish()
{
    std::optional<Event> ended = open_;
    open_.reset();
    runLength_ = 0;
    return ended;
}

std::vector<Event> findEvents(const std::vector<SecondActivity>& seconds, const EventSettings& settings)
{
    std::vector<Event> events;
    EventDetector detector(settings);
    for (const SecondActivity& second : seconds) {
        const EventDetector::Step step = detector.add(second);
        if (step.ended)
            events.push_back(*step.ended);
    }
    if (std::optional<Event> last = detector.finish())
        events.push_back(*last);
    return events;
}

} // namespace activity
