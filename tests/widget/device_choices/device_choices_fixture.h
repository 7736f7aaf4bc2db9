#pragma once
// The whole program around the choices a device keeps for the run: the main window, the real
// capture window with the real driver dialogs and settings dialog, the real V4L2 driver on a
// fake camera that sends MJPEG (or YUYV once set to it) beside the built-in test pattern, and
// the real recorder writing into a temporary folder.
#include "capture/capture_records.h"
#include "capwindow/engine/device_hub.h"
#include "capwindow/recording/recorder.h"
#include "support/fake_v4l2_device.h"
#include "support/h264_clip.h"
#include "support/modal_driver.h"
#include "unit1.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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

    // What the camera sends: JPEG, YUYV or H.264 frames (a fourcc); set before choosing its format.
    void cameraSends(std::uint32_t fourcc) { sends_->store(fourcc); }
    void cameraSendsJpeg(bool jpeg) { cameraSends(jpeg ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV); }
    // The JPEG images the camera sends in turn, each of its own colour, without Huffman
    // tables as USB cameras send them.
    const std::vector<std::vector<std::uint8_t>>& cameraJpegs() const { return *jpegs_; }

    // The camera's H.264 stream: numbered pictures (the frame's index), an IDR every kGop
    // frames and, while it honours them, at a request for a key frame.
    static constexpr int kGop = 12;
    struct H264Stream {
        std::mutex mutex;
        testsupport::H264Camera camera{kWidth, kHeight, kGop};
        std::map<std::string, bool> sent; // MD5 of each access unit sent: an IDR?
        bool honoursRequests = true;
        bool parameterSetsOnce = false; // from now on, IDRs come without SPS and PPS
        int requests = 0;
        bool requested = false;
    };
    H264Stream& h264() { return *h264_; }

    // Monitoring into `folder` in segments of `seconds`, until `segments` recordings ended;
    // what each one was.
    std::vector<Recording> monitor(const QString& folder, int seconds, std::size_t segments);

    QTemporaryDir temp;
    std::shared_ptr<fakev4l2::FakeV4l2Device> device = std::make_shared<fakev4l2::FakeV4l2Device>();
    std::shared_ptr<capwindow::DeviceHub> hub;
    std::unique_ptr<TForm1> form;

private:
    std::shared_ptr<std::atomic<std::uint32_t>> sends_ = std::make_shared<std::atomic<std::uint32_t>>(V4L2_PIX_FMT_MJPEG);
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> jpegs_ =
        std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    std::shared_ptr<H264Stream> h264_ = std::make_shared<H264Stream>();
    std::mutex mutex_;
    std::vector<capwindow::RecorderConfig> started_;
    std::vector<capwindow::RecorderResult> finished_;
};

} // namespace devicechoices
