#pragma once
// Shared pieces of the V4L2 tests: a typical camera for the fake device, and a sink
// that collects what a driver delivers and lets a test wait for it.
#include "capwindow/drivers/driver.h"
#include "support/fake_v4l2_device.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace v4l2test {

using namespace std::chrono_literals;

// Where the fake camera of most tests sits.
inline const std::string kDevicePath = "/dev/video0";

// A USB camera: YUYV 640x480 and 320x240 at 30 or 15 fps, MJPEG 640x480, a
// brightness control and two inputs.
inline fakev4l2::FakeNode usbCamera()
{
    fakev4l2::FakeNode node;
    node.card = "USB Camera";
    node.formats = {
        {V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, std::nullopt, {{1, 30}, {1, 15}}, std::nullopt},
        {V4L2_PIX_FMT_MJPEG, {{640, 480}}, std::nullopt, {{1, 30}}, std::nullopt},
    };
    node.inputs = {"Camera 1", "Camera 2"};
    fakev4l2::FakeControl brightness;
    brightness.query.id = V4L2_CID_BRIGHTNESS;
    brightness.query.type = V4L2_CTRL_TYPE_INTEGER;
    std::snprintf(reinterpret_cast<char*>(brightness.query.name), sizeof(brightness.query.name), "Brightness");
    brightness.query.minimum = 0;
    brightness.query.maximum = 255;
    brightness.query.step = 1;
    brightness.query.default_value = 128;
    brightness.value = 128;
    node.controls = {brightness};
    return node;
}

// Collects frames and events from a driver's callbacks.
class Sink {
public:
    capwindow::DriverCallbacks callbacks()
    {
        capwindow::DriverCallbacks c;
        c.onFrame = [this](capwindow::FramePtr frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(frame));
            changed_.notify_all();
        };
        c.onLost = [this](const std::string& reason) {
            std::lock_guard lock(mutex_);
            lost_.push_back(reason);
            framesAtLoss_ = frames_.size();
            changed_.notify_all();
        };
        c.onRestored = [this] {
            std::lock_guard lock(mutex_);
            ++restored_;
            changed_.notify_all();
        };
        return c;
    }

    bool waitFrames(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }
    bool waitLost(std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !lost_.empty(); });
    }
    bool waitRestored(std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return restored_ > 0; });
    }

    std::vector<capwindow::FramePtr> frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<std::string> lost() const
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }
    int restored() const
    {
        std::lock_guard lock(mutex_);
        return restored_;
    }
    std::size_t framesAtLoss() const
    {
        std::lock_guard lock(mutex_);
        return framesAtLoss_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<capwindow::FramePtr> frames_;
    std::vector<std::string> lost_;
    std::size_t framesAtLoss_ = 0;
    int restored_ = 0;
};

} // namespace v4l2test
