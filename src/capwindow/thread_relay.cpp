/*
 * Queues calls from other threads and runs them in order, a batch per wake-up.
 */
#include "capwindow/thread_relay.h"

#include <QMetaObject>

namespace capwindow {

void RelayInbox::push(std::function<void()> call)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        wake = calls_.size() == 1; // else a wake-up is on its way already
    }
    if (wake)
        QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void RelayInbox::runPosted()
{
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        // Run outside the lock, a call may push again; that finds the queue empty and posts
        // another wake-up.
        calls.swap(calls_);
    }
    for (auto& call : calls)
        call();
}

} // namespace capwindow
