#include "capwindow/window_sound.h"

#include "capwindow/media/frame.h"
#include "capwindow/media/log.h"
#include "capwindow/sound/sound_inputs.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace capwindow {

// Numbers the samples of every run of the source on from the last, and keeps the peak.
struct WindowSound::Counter {
    std::uint64_t nextFrame = 0;      // the first frame number of the next run
    std::uint64_t runFirst = 0;       // the source's own number of this run's first frame
    std::uint64_t runBase = 0;        // the number this run's first frame gets here
    bool runStarted = false;
    bool anyRun = false;
    std::atomic<int> peak{0};
    std::atomic<bool> running{false};

    void startRun() { runStarted = false; }

    SoundBlock renumber(const SoundBlock& block)
    {
        SoundBlock out = block;
        if (!runStarted) {
            runStarted = true;
            runFirst = block.firstFrame;
            runBase = nextFrame;
            out.resumed = anyRun; // its stamps, not its numbers, tell how long the input was away
            anyRun = true;
        }
        out.firstFrame = runBase + (block.firstFrame - runFirst);
        nextFrame = out.firstFrame + block.frames;
        return out;
    }

    void measure(const SoundBlock& block, std::uint16_t channels)
    {
        int loudest = 0;
        const std::size_t values = block.frames * channels;
        for (std::size_t i = 0; i < values; ++i)
            loudest = std::max(loudest, std::abs(static_cast<int>(block.samples[i])));
        int seen = peak.load(std::memory_order_relaxed);
        while (loudest > seen && !peak.compare_exchange_weak(seen, loudest, std::memory_order_relaxed)) {
        }
    }
};

namespace {

constexpr int kRetryMs = 1000;
constexpr int kLongestRetryMs = 32'000;
// A start that fails at once (no server) costs nothing and is tried again every second; one that
// took this long (a server that is there but does not answer) held the window's thread, so the
// next try waits twice as long as the last.
constexpr std::int64_t kSlowStartUs = 200'000;

} // namespace

WindowSound::WindowSound(std::shared_ptr<UiRelay> relay) : relay_(std::move(relay))
{
    soundInputListing().refresh(); // under way before a device or the compression dialog asks
    retry_.setInterval(kRetryMs);
    QObject::connect(&retry_, &QTimer::timeout, [this] { startSource(); });
}

WindowSound::~WindowSound() { stop(); }

void WindowSound::run(const SoundChoice& choice)
{
    if (!choice.inUse()) {
        stop();
        return;
    }
    if (feed_ && choice == choice_)
        return;
    stop();
    choice_ = choice;
    feed_ = std::make_shared<SoundFeed>(choice.format);
    counter_ = std::make_shared<Counter>();
    lostSaid_ = false;
    startSource();
}

void WindowSound::stop()
{
    retry_.stop();
    ++attempt_; // a start under way is stopped when it ends
    starting_ = false;
    if (source_)
        source_->stop();
    source_.reset();
    feed_.reset();
    counter_.reset();
}

double WindowSound::takeLevel()
{
    if (!counter_ || !counter_->running.load())
        return -1;
    return counter_->peak.exchange(0, std::memory_order_relaxed) / 32768.0;
}

void WindowSound::startSource()
{
    if (starting_ || !feed_)
        return;
    retry_.stop();
    if (source_)
        source_->stop();
    source_.reset();
    std::shared_ptr<SoundSource> source = makeSoundSource(choice_);
    if (!source)
        return;
    counter_->startRun();
    std::weak_ptr<UiRelay> relay = relay_;
    const std::shared_ptr<SoundFeed> feed = feed_;
    const std::shared_ptr<Counter> counter = counter_;
    const std::uint16_t channels = choice_.format.channels;
    SoundSink sink;
    sink.sound = [feed, counter, channels](const SoundBlock& block) {
        counter->measure(block, channels);
        feed->push(counter->renumber(block));
    };
    std::weak_ptr<bool> alive = alive_;
    sink.lost = [relay, alive, this, feed, counter](const std::string& reason) {
        feed->inputGone();
        counter->running = false;
        if (auto r = relay.lock())
            r->post([alive, this, counter, reason] {
                if (alive.lock() && counter == counter_)
                    onLost(reason);
            });
    };
    starting_ = true;
    const std::uint64_t attempt = ++attempt_;
    std::thread([relay, alive, this, attempt, source, feed, sink = std::move(sink)]() mutable {
        std::string error;
        const std::int64_t startedUs = steadyNowUs();
        const bool ok = source->start(std::move(sink), &error);
        const bool slow = steadyNowUs() - startedUs > kSlowStartUs;
        if (ok)
            feed->inputComing(); // its first sound may be held back a moment: files wait for it
        else
            feed->inputGone();
        const auto r = relay.lock();
        if (!r) {
            source->stop();
            return;
        }
        r->post([alive, this, attempt, source, ok, error, slow] {
            if (alive.lock())
                started(attempt, source, ok, error, slow);
            else
                source->stop();
        });
    }).detach();
}

void WindowSound::started(std::uint64_t attempt, std::shared_ptr<SoundSource> source, bool ok,
                          const std::string& error, bool slow)
{
    if (attempt != attempt_) {
        source->stop(); // stopped or replaced while it started
        return;
    }
    starting_ = false;
    if (!ok) {
        retry_.setInterval(slow ? std::min(retry_.interval() * 2, kLongestRetryMs) : kRetryMs);
        if (!lostSaid_)
            qCWarning(lcCapture).noquote() << "sound input" << QString::fromStdString(choice_.description)
                                           << "did not start:" << QString::fromStdString(error)
                                           << "- recording silence in its place, trying again every second";
        lostSaid_ = true;
        retry_.start();
        return;
    }
    source_ = std::move(source);
    counter_->running = true;
    retry_.setInterval(kRetryMs);
    if (lostSaid_)
        qCInfo(lcCapture).noquote() << "sound input" << QString::fromStdString(choice_.description) << "is back";
    lostSaid_ = false;
}

void WindowSound::onLost(const std::string& reason)
{
    if (!lostSaid_)
        qCWarning(lcCapture).noquote() << "sound input" << QString::fromStdString(choice_.description)
                                       << "lost:" << QString::fromStdString(reason)
                                       << "- recording silence in its place, trying again every second";
    lostSaid_ = true;
    if (source_)
        source_->stop();
    source_.reset();
    retry_.start();
}

} // namespace capwindow
