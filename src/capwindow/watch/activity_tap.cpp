/*
 * Measures how busy a recording's pictures are and writes that, second by second, to an index in
 * the recording's folder, with a picture and a notice for each event found. offer, fileStarted and
 * fileEnded only queue jobs; one worker thread runs them in the order queued, so an index line
 * lands where it belongs among the frames. handleFrame folds samples into the second being
 * measured, and closeSecond hands it to the index and the event detector when a frame of another
 * second comes or the recording ends.
 */
#include "capwindow/watch/activity_tap.h"

#include "activity/activity_index.h"
#include "activity/event_command.h"
#include "activity/event_picture.h"
#include "capwindow/media/frame.h"
#include "capwindow/watch/grey_sample.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <future>
#include <map>

namespace capwindow {

// The second being measured: its busiest picture, and the recording it fell in.
struct ActivityTap::Second {
    std::int64_t second = 0;
    double share = 0.0;
    activity::GreyPicture picture;
    std::optional<File> file;
};

// Used only from jobs on the worker thread, one at a time, so it needs no lock.
struct ActivityTap::State {
    explicit State(const ActivityTapSettings& settings) : meter(settings.meter), detector(settings.events) {}
    GreySampler sampler;
    activity::GreyPicture picture;
    activity::ActivityMeter meter;
    activity::EventDetector detector;
    std::optional<File> file;
    std::optional<Second> second;
    std::map<std::int64_t, activity::GreyPicture> recent; // the last few seconds' pictures
    std::string eventFolder;                              // where the open event's picture is
};

namespace {

// Rounds down where plain division rounds towards zero: -1 over 1000 gives -1, not 0, so times
// before the epoch keep to their own second.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

std::int64_t systemNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void runEventCommandFor(const EventNotice& notice)
{
    const std::string program = activity::eventCommand();
    if (program.empty())
        return;
    const QString time = QDateTime::fromSecsSinceEpoch(notice.start).toString(Qt::ISODate);
    activity::runEventCommand(program, {time.toStdString(), notice.file, notice.picture});
}

ActivityTapSettings withDefaults(ActivityTapSettings settings)
{
    if (!settings.onEvent)
        settings.onEvent = runEventCommandFor;
    return settings;
}

} // namespace

// The wall clock's lead over the steady clock is fixed once, so a later change of the wall clock
// does not move the seconds. At 10 pictures per second the least gap is 90,000 µs. lastTakenUs_
// starts at half the lowest value, so the first frame passes the gap test and the subtraction in
// offer does not overflow.
ActivityTap::ActivityTap(ActivityTapSettings settings)
    : settings_(withDefaults(std::move(settings))),
      wallMinusSteadyUs_(settings_.wallMinusSteadyUs.value_or(systemNowUs() - steadyNowUs())),
      // A little under the period, so a camera's jitter does not halve the rate.
      minimumGapUs_(900'000 / std::max(1, settings_.picturesPerSecond)),
      lastTakenUs_(std::numeric_limits<std::int64_t>::min() / 2),
      state_(std::make_unique<State>(settings_)),
      thread_([this] { run(); })
{
}

ActivityTap::~ActivityTap()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // run returns only with an empty queue, so jobs already posted still write their lines before
    // the join ends.
    thread_.join();
}

void ActivityTap::offer(const FramePtr& frame)
{
    if (!frame || !recording_.load(std::memory_order_relaxed))
        return;
    const std::int64_t gapUs = std::max(minimumGapUs_, costGapUs_.load(std::memory_order_relaxed));
    if (frame->timestampUs - lastTakenUs_ < gapUs)
        return;
    {
        std::lock_guard lock(mutex_);
        // With two frames waiting, this one is dropped rather than holding up the caller;
        // lastTakenUs_ stays as it was, so the next frame may be taken at once.
        if (framesQueued_ >= 2)
            return;
        ++framesQueued_;
        jobs_.push_back([this, frame] {
            {
                std::lock_guard jobLock(mutex_);
                --framesQueued_;
            }
            handleFrame(frame);
        });
    }
    lastTakenUs_ = frame->timestampUs;
    taken_.fetch_add(1, std::memory_order_relaxed);
    wake_.notify_one();
}

void ActivityTap::fileStarted(const std::string& path, std::optional<std::int64_t> atUnixMs)
{
    const std::int64_t at = atUnixMs.value_or(nowMs());
    recording_.store(true, std::memory_order_relaxed);
    post([this, path, at] {
        const std::size_t slash = path.rfind('/');
        File file;
        file.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        file.name = slash == std::string::npos ? path : path.substr(slash + 1);
        file.path = path;
        file.startMs = at;
        state_->file.reset();
        // Without a start line in the index the file stays unset, and this recording's seconds are
        // not indexed.
        if (activity::isPlainName(file.name) && activity::appendToIndex(file.folder, activity::fileStartLine(file.name, at)))
            state_->file = file;
    });
}

void ActivityTap::fileEnded(std::optional<std::int64_t> atUnixMs)
{
    const std::int64_t at = atUnixMs.value_or(nowMs());
    recording_.store(false, std::memory_order_relaxed);
    post([this, at] {
        // The second so far is the last one of this recording (a next one in the same
        // second only adds to it, and the index keeps the first).
        if (state_->second && state_->second->file)
            closeSecond();
        if (!state_->file)
            return;
        activity::appendToIndex(state_->file->folder, activity::fileEndLine(state_->file->name, at));
        state_->file.reset();
    });
}

void ActivityTap::flush()
{
    std::promise<void> done;
    // Jobs run in order, so this one finishes after those queued before it. Called from a job,
    // onEvent included, it would wait for itself forever.
    post([&done] { done.set_value(); });
    done.get_future().wait();
}

void ActivityTap::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ActivityTap::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // stopping, and nothing left to do
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs unlocked because frame jobs take mutex_ themselves, and so that offer and
        // post need not wait for it.
        lock.unlock();
        job();
        lock.lock();
    }
}

// The next pictures are taken far enough apart that their mean cost stays within the share
// of a core, and at least one a second.
void ActivityTap::keepToBudget(std::int64_t costUs)
{
    // With a mean of 2,000 µs, a cost of 7,000 moves it to 3,000; at a cpuShare of 0.05 the gap
    // becomes 60,000 µs. The floor of 1e-4 keeps a zero share from dividing by zero.
    meanCostUs_ = meanCostUs_ == 0 ? static_cast<double>(costUs) : 0.8 * meanCostUs_ + 0.2 * static_cast<double>(costUs);
    const double gapUs = meanCostUs_ / std::max(settings_.cpuShare, 1e-4);
    costGapUs_.store(static_cast<std::int64_t>(std::min(gapUs, 900'000.0)), std::memory_order_relaxed);
}

std::int64_t ActivityTap::nowMs() const { return (steadyNowUs() + wallMinusSteadyUs_) / 1000; }

void ActivityTap::handleFrame(const FramePtr& frame)
{
    State& s = *state_;
    const std::int64_t costStartUs = threadCpuUs();
    const bool sampled = s.sampler.sample(*frame, s.picture);
    const double share = sampled ? s.meter.measure(s.picture) : 0.0;
    keepToBudget(threadCpuUs() - costStartUs);
    if (!sampled)
        return;
    const std::int64_t second = floorDiv((frame->timestampUs + wallMinusSteadyUs_) / 1000, 1000);
    if (s.second && s.second->second != second)
        closeSecond();
    if (!s.second) {
        s.second = Second{second, share, s.picture, std::nullopt};
    } else if (share > s.second->share) {
        s.second->share = share;
        s.second->picture = s.picture;
    }
    if (s.file)
        s.second->file = s.file;
}

// The second is over: it goes to the index of the recording it fell in, and to the events.
void ActivityTap::closeSecond()
{
    State& s = *state_;
    Second done = std::move(*s.second);
    s.second.reset();
    if (!done.file)
        return; // nothing was recorded in it
    const File& file = *done.file;
    activity::appendToIndex(file.folder, activity::secondLine({done.second, done.share}));

    s.recent[done.second] = done.picture;
    // The map is ordered by second, so the oldest goes first; a minimumSeconds of 3 keeps four
    // pictures.
    while (s.recent.size() > static_cast<std::size_t>(settings_.events.minimumSeconds) + 1)
        s.recent.erase(s.recent.begin());

    const activity::EventDetector::Step step = s.detector.add({done.second, done.share});
    if (step.started) {
        const activity::Event& event = *step.started;
        const auto busiest = s.recent.find(event.busiest);
        const activity::GreyPicture& picture = busiest != s.recent.end() ? busiest->second : done.picture;
        const std::string name = activity::pictureName(event.start);
        EventNotice notice;
        notice.start = event.start;
        notice.file = file.path;
        // An event can start before its file: 100 s against a file start of 100,400 ms gives -0.4,
        // raised to 0.
        notice.offsetSeconds = std::max(0.0, static_cast<double>(event.start * 1000 - file.startMs) / 1000.0);
        // The index names a picture only once it is written; if that fails, the notice still goes
        // out with its picture unset.
        if (std::optional<std::string> path =
                activity::writeEventPicture(file.folder, name, activity::encodeJpeg(picture))) {
            activity::appendToIndex(file.folder, activity::pictureLine({event.start, name}));
            notice.picture = *path;
        }
        // Kept because a busier picture may come after the recording has moved to another folder.
        s.eventFolder = file.folder;
        settings_.onEvent(notice);
    } else if (step.busier && s.detector.open()) {
        activity::writeEventPicture(s.eventFolder, activity::pictureName(s.detector.open()->start),
                                    activity::encodeJpeg(done.picture));
    }
}

} // namespace capwindow
