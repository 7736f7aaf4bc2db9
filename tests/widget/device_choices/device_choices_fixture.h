#pragma once
// The whole program around the choices a device keeps for the run: the main window, the real
// capture window with the real driver dialogs and settings dialog, the real V4L2 driver on a
// fake camera that sends MJPEG (or YUYV once set to it) beside the built-in test pattern, and
// the real recorder writing into a temporary folder.
#include "capture/capture_records.h"
#include "capwindow/engine/device_hub.h"
#include "capwindow/recording/recorder.h"
#include "support/fake_v4l2_device.h"
#include "support/modal_driver.h"
#include "unit1.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devicechoices {

inline const std::string kCamera = "/dev/video0";
inline constexpr int kWidth = 320, kHeight = 240;

// Runs an event loop until the condition holds; false after a generous timeout.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000);

class DeviceChoicesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `command` (a button's handler) and `act` on the modal window of type W it opens;
    // false when none opened.
    template <class W>
    bool withDialog(void (TForm1::*command)(), const std::function<void(W&)>& act)
    {
        bool shown = false;
        auto watch = testsupport::ModalWatch::forWidget<W>([&](W& dialog) {
            shown = true;
            act(dialog);
        });
        (form.get()->*command)();
        return shown;
    }

    // F1, some frames, F4: the recording's settings and what became of it.
    struct Recording {
        capwindow::RecorderConfig config;
        capwindow::RecorderResult result;
    };
    Recording record(std::uint32_t frames = 4);

    capture::CAPSTATUS status() const;

    // The camera sends JPEG frames (true) or YUYV ones; set before choosing its format.
    void cameraSendsJpeg(bool jpeg) { sendsJpeg_->store(jpeg); }
    // The JPEG images the camera sends in turn, each of its own colour, without Huffman
    // tables as USB cameras send them.
    const std::vector<std::vector<std::uint8_t>>& cameraJpegs() const { return *jpegs_; }

    QTemporaryDir temp;
    std::shared_ptr<fakev4l2::FakeV4l2Device> device = std::make_shared<fakev4l2::FakeV4l2Device>();
    std::shared_ptr<capwindow::DeviceHub> hub;
    std::unique_ptr<TForm1> form;

private:
    std::shared_ptr<std::atomic<bool>> sendsJpeg_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> jpegs_ =
        std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    std::mutex mutex_;
    std::vector<capwindow::RecorderConfig> started_;
    std::vector<capwindow::RecorderResult> finished_;
};

} // namespace devicechoices
