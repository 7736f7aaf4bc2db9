#pragma once
// Posts calls from worker threads to a QObject's thread, until the object cuts the relay
// in its destructor. Cutting waits for a post in progress, and Qt discards calls still
// queued for an object that is destroyed, so no call can reach a dead object.
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>

namespace capwindow {

class UiRelay {
public:
    explicit UiRelay(QObject* target) : target_(target) {}

    void post(std::function<void()> call)
    {
        std::lock_guard lock(mutex_);
        if (target_)
            QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
    }

    void cut()
    {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
};

} // namespace capwindow
