/*
 * Gives each watch a queue and an eventfd of its own, and copies every announcement into the
 * queues whose watch still exists. The source keeps only weak pointers, so destroying a watch is
 * all it takes to unsubscribe. Announcing and taking may happen on different threads: one mutex
 * guards the list of queues, another the contents of each queue, and where both are held the
 * list's is locked first.
 */
#pragma once
// udev's announcements of video devices, made by a test: every watch taken from it hears each
// announcement made while it exists, through a real eventfd, as a udev monitor's socket would.
#include "capwindow/drivers/device_events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fakev4l2 {

class FakeDeviceEvents {
public:
    // The new queue starts empty, so announcements made earlier are not heard.
    std::unique_ptr<capwindow::DeviceEvents> watch()
    {
        auto queue = std::make_shared<Queue>();
        std::lock_guard lock(mutex_);
        queues_.push_back(queue);
        return std::make_unique<Watch>(queue);
    }

    void announce(capwindow::DeviceEvent::Kind kind, const std::string& node)
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : queues_) {
            // The locked pointer keeps the queue alive during the push, even if its watch is
            // destroyed meanwhile.
            if (const auto queue = weak.lock())
                queue->push({kind, node});
        }
    }
    // As a monitor's socket whose buffer ran over: what was announced meanwhile is lost.
    void overflow()
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : queues_) {
            if (const auto queue = weak.lock())
                queue->overflow();
        }
    }

    // Watches that exist now.
    int watching() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(queues_.begin(), queues_.end(), [](const auto& q) { return !q.expired(); }));
    }

private:
    class Queue {
    public:
        // Non-blocking, so that a take() with nothing signalled returns instead of hanging in the
        // read.
        Queue() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
        ~Queue() { ::close(fd_); }
        int fd() const { return fd_; }
        void push(capwindow::DeviceEvent event)
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            signal();
        }
        void overflow()
        {
            std::lock_guard lock(mutex_);
            // Queued events stay; the next take() hands them over and returns false.
            overflowed_ = true;
            signal();
        }
        // Appends to the caller's list without clearing it. After two pushes the counter is 2; a
        // single read resets it to 0 and both events are handed over.
        bool take(std::vector<capwindow::DeviceEvent>& events)
        {
            // Counter and events are emptied under the lock that push() holds, so no event can
            // stay queued while the descriptor is quiet.
            std::lock_guard lock(mutex_);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof(count));
            events.insert(events.end(), events_.begin(), events_.end());
            events_.clear();
            return !std::exchange(overflowed_, false);
        }

    private:
        // Called with the mutex held; adding to the counter makes the descriptor readable for
        // poll.
        void signal()
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof(one));
        }
        std::mutex mutex_;
        int fd_;
        std::vector<capwindow::DeviceEvent> events_;
        bool overflowed_ = false;
    };

    class Watch final : public capwindow::DeviceEvents {
    public:
        explicit Watch(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
        int fd() const override { return queue_->fd(); }
        bool take(std::vector<capwindow::DeviceEvent>& events) override { return queue_->take(events); }

    private:
        // The lasting owner of the queue: when the watch goes, the queue closes its descriptor and
        // the weak pointer expires.
        std::shared_ptr<Queue> queue_;
    };

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Queue>> queues_;
};

} // namespace fakev4l2
