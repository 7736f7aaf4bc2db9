#pragma once
// A USB camera on the fake V4L2 device that draws its own frame counter into every frame
// (the sequence strip, in the luma of YUYV 320x240 at 15 frames per second), and a tap on
// the device's stream that reads those numbers back as the program receives them.
#include "capwindow/engine/device_hub.h"
#include "support/fake_v4l2_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lostdevice {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;
inline constexpr std::uint32_t kFramePeriodUs = 66667; // the capture window's default rate
inline const std::string kDevicePath = "/dev/video0";

// A YUYV frame of mid grey whose top band carries `number`.
std::vector<std::uint8_t> numberedYuyvFrame(std::uint32_t number);

class NumberedCamera {
public:
    NumberedCamera();

    const std::shared_ptr<fakev4l2::FakeV4l2Device>& device() const { return device_; }

    // The driver list of the program on this machine: the camera, then the test pattern.
    capwindow::DeviceEnumerator enumerator() const;

    void unplug() { device_->unplug(kDevicePath); }
    void replug() { device_->replug(kDevicePath); }
    // The camera stops sending frames, as a broken one that is still plugged in; speak()
    // starts it again, counting on.
    void fallSilent();
    void speak();
    // One numbered frame, sent as soon as the device streams (again).
    void sendOneFrame();

    // Frames the camera has taken (handed to a buffer or not), 0 before the first.
    std::uint64_t framesTaken() const { return taken_->load(); }

private:
    std::shared_ptr<fakev4l2::FakeV4l2Device> device_ = std::make_shared<fakev4l2::FakeV4l2Device>();
    std::shared_ptr<std::atomic<std::uint64_t>> taken_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// A stream user beside the capture window: it sees the same frames in the same order, and
// keeps the number each one carries and where the losses of the device fell among them.
class StreamTap : public capwindow::FrameSink {
public:
    void onFrame(const capwindow::FramePtr& frame) override;
    void onLost(const std::string& reason) override;

    std::vector<long> numbers() const; // -1 for a frame whose strip did not read
    std::size_t losses() const;
    // Frames received before the n-th loss (counting from 0).
    std::size_t framesBeforeLoss(std::size_t n) const;

private:
    mutable std::mutex mutex_;
    std::vector<long> numbers_;
    std::vector<std::size_t> lossAt_;
};

} // namespace lostdevice
