#pragma once
// A list asked of a server (the sound server's inputs, PipeWire's cameras) on a thread of its
// own, so that a server that is there but does not answer never holds the caller, which is
// usually the window's thread. A caller starts a listing and waits for it a short while only
// (a server that answers lists in milliseconds); one that does not answer in time leaves the
// caller with the last list, and its listing ends on its own deadline. Once a caller waited in
// vain, or a listing took longer than the wait (the server did not answer), callers do not wait
// at all until one ends in time again.
//
// The state is shared with the listing threads, which may outlive the owner (each ends after
// its listing's own deadline).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace capwindow {

template <typename List>
class BackgroundListing {
public:
    using Lister = std::function<List()>;

    BackgroundListing(Lister lister, std::chrono::milliseconds wait) : state_(std::make_shared<State>())
    {
        state_->lister = std::move(lister);
        state_->wait = wait;
    }

    // Starts a listing unless one is under way.
    void refresh()
    {
        std::lock_guard lock(state_->mutex);
        startLocked();
    }

    // Starts a listing (or joins the one under way) and waits for it up to the wait given at
    // construction, unless the last one went unanswered; returns the newest list there is then.
    List current() { return listed(false); }
    // Starts a listing (or joins the one under way) and waits until it ends, on its own
    // deadlines: for callers that are not the window's (the command line, before a window is made).
    List fresh() { return listed(true); }

private:
    // Under the lock: the listing under way, or a new one, ends as number completed + 1.
    void startLocked()
    {
        if (state_->running)
            return;
        state_->running = true;
        std::thread([state = state_] {
            const auto began = std::chrono::steady_clock::now();
            List list = state->lister();
            const bool slow = std::chrono::steady_clock::now() - began > state->wait;
            {
                std::lock_guard guard(state->mutex);
                state->last = std::move(list);
                ++state->completed;
                state->unanswered = slow;
                state->running = false;
            }
            state->ended.notify_all();
        }).detach();
    }

    List listed(bool untilEnded)
    {
        std::unique_lock lock(state_->mutex);
        startLocked();
        const std::uint64_t target = state_->completed + 1;
        const auto ended = [&] { return state_->completed >= target; };
        if (untilEnded)
            state_->ended.wait(lock, ended);
        else if (!state_->unanswered && !state_->ended.wait_for(lock, state_->wait, ended))
            state_->unanswered = true; // callers that come while it is still under way wait no more
        return state_->last;
    }

    struct State {
        Lister lister;
        std::chrono::milliseconds wait{};
        std::mutex mutex;
        std::condition_variable ended;
        bool running = false;
        bool unanswered = false;
        std::uint64_t completed = 0;
        List last{};
    };
    std::shared_ptr<State> state_;
};

} // namespace capwindow
