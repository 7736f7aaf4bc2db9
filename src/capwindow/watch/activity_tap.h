#pragma once
// Activity measured while recording: a window's frames, a few a second, reduced to small grey
// pictures on a thread of its own; per second the share of the picture that changed goes to
// the activity index beside the file being recorded, events are found as the seconds come,
// and at each event's start its picture is written and the event command run.
//
// Threading: offer() on the driver thread costs a flag and a timestamp test, and for the few
// frames a second it takes while a recording runs, a queue push (it holds at most two frames;
// one more is left out). The tap's thread keeps to a share of a core (settings' cpuShare).
// fileStarted()/fileEnded() from any thread. Everything else runs on the tap's own thread,
// so a slow disk holds up neither the driver nor the window.
#include "activity/activity_meter.h"
#include "activity/event_detector.h"
#include "capwindow/media/media_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace capwindow {

struct EventNotice {
    std::int64_t start = 0; // unix seconds
    std::string file;       // the recording it starts in
    double offsetSeconds = 0.0; // ... this far into it
    std::string picture;    // the picture's path; empty when it could not be written
};

struct ActivityTapSettings {
    int picturesPerSecond = 5;
    // The share of one core the tap's thread may spend: pictures are taken further apart when
    // each costs more (a camera's JPEG must be entropy-decoded whole even at an eighth of its
    // size), though never less than one a second.
    double cpuShare = 0.008;
    activity::MeterSettings meter;
    activity::EventSettings events;
    // Unix time minus steady time, in microseconds; none: the clocks' difference now.
    std::optional<std::int64_t> wallMinusSteadyUs;
    // Runs on the tap's thread at each event's start; empty: the event command, if one is set.
    std::function<void(const EventNotice&)> onEvent;
};

class ActivityTap {
public:
    explicit ActivityTap(ActivityTapSettings settings = {});
    ~ActivityTap();
    ActivityTap(const ActivityTap&) = delete;
    ActivityTap& operator=(const ActivityTap&) = delete;

    void offer(const FramePtr& frame);
    // A recording into `path` began (or ended) at `atUnixMs` (none: now). Seconds are kept
    // only while a recording runs.
    void fileStarted(const std::string& path, std::optional<std::int64_t> atUnixMs = {});
    void fileEnded(std::optional<std::int64_t> atUnixMs = {});
    // Returns once everything offered and told so far has been handled.
    void flush();
    // Frames taken for measuring so far.
    std::uint64_t picturesTaken() const { return taken_.load(std::memory_order_relaxed); }

private:
    struct File {
        std::string folder;
        std::string name;
        std::string path;
        std::int64_t startMs = 0;
    };
    struct Second;
    struct State;

    void post(std::function<void()> job);
    void run();
    void handleFrame(const FramePtr& frame);
    void closeSecond();
    void keepToBudget(std::int64_t costUs);
    std::int64_t nowMs() const;

    ActivityTapSettings settings_;
    std::int64_t wallMinusSteadyUs_ = 0;
    std::int64_t minimumGapUs_ = 0;
    std::atomic<std::int64_t> costGapUs_{0}; // the gap the pictures' cost asks for
    double meanCostUs_ = 0;                   // the tap's thread only
    std::int64_t lastTakenUs_ = 0; // driver thread only
    std::atomic<bool> recording_{false};
    std::atomic<std::uint64_t> taken_{0};
    std::unique_ptr<State> state_; // the tap's thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    int framesQueued_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace capwindow
