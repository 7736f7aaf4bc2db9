#pragma once
// A connection to the desktop's sound server through libpulse's threaded main loop: PulseAudio
// itself, or PipeWire's pipewire-pulse. The server is found as any client finds it
// (PULSE_SERVER, then the user's runtime folder); none is ever started for us.
//
// Every wait has a deadline: a server that is there but does not answer (stopped, or hung)
// fails the call after kAnswerUs instead of holding its caller, which may be the window's thread.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <string>

namespace capwindow {

class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    static constexpr pa_usec_t kAnswerUs = 2'000'000;

    // Starts the loop thread and waits until the context is ready; false with *error if not.
    bool connect(const char* clientName, std::string* error);
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    std::string lastError() const;

    // Holds the loop's lock for a scope: every libpulse call outside the loop's own callbacks
    // needs it.
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Under the lock: the next waits may last kAnswerUs from now, together.
    void expectAnswer();
    // Under the lock: waits for the loop to signal (callbacks call pa_threaded_mainloop_signal);
    // false once the deadline set by connect or expectAnswer has passed.
    bool wait();
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
    static constexpr const char* kNoAnswer = "the sound server does not answer";

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* deadline_ = nullptr;
    bool expired_ = false; // under the lock
};

} // namespace capwindow
