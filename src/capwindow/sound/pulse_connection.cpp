/*
 * Makes libpulse's asynchronous connection look like a blocking call with a deadline. The caller
 * sleeps in wait() under the loop's lock, and callbacks on the loop thread signal it to look at
 * the state again. A timer on the same loop sets expired_ and signals, which ends a wait that no
 * answer would end. A connect that fails leaves what it made to the destructor.
 */
#include "capwindow/sound/pulse_connection.h"

#include <pulse/error.h>
#include <pulse/rtclock.h>

namespace capwindow {

PulseConnection::~PulseConnection()
{
    // Stopped first, and without holding the lock: once the thread has ended, the timer and the
    // context can be freed with no callback running.
    if (loop_)
        pa_threaded_mainloop_stop(loop_);
    if (deadline_)
        pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_)
        pa_threaded_mainloop_free(loop_);
}

std::string PulseConnection::lastError() const
{
    return context_ ? pa_strerror(pa_context_errno(context_)) : "no sound server connection";
}

bool PulseConnection::connect(const char* clientName, std::string* error)
{
    const auto failWith = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return failWith("cannot create the sound server's event loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    if (!context_)
        return failWith("cannot create a sound server context");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
    expectAnswer(); // the loop is not running yet: no lock needed
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failWith("no sound server: " + lastError());
    // Taken before the loop starts, so no state change can slip in between reading the state and
    // waiting; the wait releases it while asleep.
    Lock lock(*this);
    if (pa_threaded_mainloop_start(loop_) < 0)
        return failWith("cannot start the sound server's event loop");
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return failWith("no sound server: " + lastError());
        if (!wait())
            return failWith(kNoAnswer);
    }
}

void PulseConnection::expectAnswer()
{
    expired_ = false;
    const pa_usec_t at = pa_rtclock_now() + kAnswerUs;
    if (deadline_) {
        pa_context_rttime_restart(context_, deadline_, at);
        return;
    }
    deadline_ = pa_context_rttime_new(
        context_, at,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            auto* connection = static_cast<PulseConnection*>(self);
            connection->expired_ = true;
            connection->signal();
        },
        this);
}

bool PulseConnection::wait()
{
    // A deadline that has already fired will not signal again, so sleeping now might never end.
    if (!expired_)
        pa_threaded_mainloop_wait(loop_);
    return !expired_;
}

} // namespace capwindow
