#pragma once
// A capture window's sound: the source chosen for its device, running while the window uses
// the device's stream, into one SoundFeed that every recording of the stream takes its sound
// from (so a chain of timed recordings shares one timeline and loses no sample). Keeps the
// level of the last moments for the preview's meter.
//
// An input that goes away is said once in the log; the feed stays, recordings go on with
// silence in its place, and the source is tried again every second until it answers. Its
// samples are numbered on from where the last ones ended, so the gap becomes silence of the
// right length and the picture and the sound stay in step.
//
// The source is started on a thread of its own (a sound server that is there but does not
// answer takes seconds to fail), and its outcome comes back to the UI thread.
//
// Threading: everything but the sink and the start runs on the UI thread; the source's thread
// only pushes to the feed and the level.
#include "capwindow/sound/sound_choice.h"
#include "capwindow/sound/sound_feed.h"
#include "capwindow/thread_relay.h"

#include <QTimer>

#include <atomic>
#include <memory>

namespace capwindow {

class WindowSound {
public:
    explicit WindowSound(std::shared_ptr<UiRelay> relay);
    ~WindowSound();
    WindowSound(const WindowSound&) = delete;
    WindowSound& operator=(const WindowSound&) = delete;

    // Runs this choice (restarting on a different one); stops for a choice not in use.
    void run(const SoundChoice& choice);
    void stop();

    // The feed recordings take their sound from; null when no sound is chosen.
    std::shared_ptr<SoundFeed> feed() const { return feed_; }
    // The loudest sample of the blocks since the last call, 0..1; negative when no sound runs.
    double takeLevel();

    // A start is under way on its own thread.
    bool starting() const { return starting_; }

private:
    struct Counter;
    void startSource();
    void started(std::uint64_t attempt, std::shared_ptr<SoundSource> source, bool ok, const std::string& error,
                 bool slow);
    void onLost(const std::string& reason);

    std::shared_ptr<UiRelay> relay_;
    SoundChoice choice_;
    std::shared_ptr<SoundFeed> feed_;
    std::shared_ptr<SoundSource> source_;
    std::uint64_t attempt_ = 0; // the start whose outcome counts; older ones are stopped on arrival
    bool starting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<Counter> counter_;
    QTimer retry_;
    bool lostSaid_ = false;
};

} // namespace capwindow
