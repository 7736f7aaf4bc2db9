#pragma once
// Posts calls from worker threads to a QObject's thread, until the object cuts the relay
// in its destructor. Cutting waits for a post in progress, and the calls still waiting die
// with the object, so no call can reach a dead object.
//
// The calls wait in a queue of our own, under our own lock, and a queued call by name (made
// inside Qt) wakes the object's thread to run them. Handing the calls themselves to Qt would
// be as correct, but Qt's own locks are invisible to ThreadSanitizer in a Qt not built with it,
// and it would report each call as raced.
#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

namespace capwindow {

// Lives on the target's thread, as its child; runs what was posted.
class RelayInbox : public QObject {
    Q_OBJECT
public:
    explicit RelayInbox(QObject* target) : QObject(target) {}

    void push(std::function<void()> call);
    Q_INVOKABLE void runPosted();

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> calls_;
};

class UiRelay {
public:
    // On the target's thread.
    explicit UiRelay(QObject* target) : inbox_(new RelayInbox(target)) {}

    void post(std::function<void()> call)
    {
        std::lock_guard lock(mutex_);
        if (inbox_)
            inbox_->push(std::move(call));
    }

    void cut()
    {
        std::lock_guard lock(mutex_);
        inbox_ = nullptr; // the target deletes it, with the calls still in it
    }

private:
    std::mutex mutex_;
    RelayInbox* inbox_;
};

} // namespace capwindow
