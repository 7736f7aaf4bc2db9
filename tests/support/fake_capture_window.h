#pragma once
// A stand-in for the capture window, registered under the capture window's class name.
// It records every message it receives (with copies of the records passed by pointer)
// and answers as a test scripts it, so the commands' exact messages can be checked.
#include "capture/capture_messages.h"
#include "capture/capture_records.h"
#include "platform/win_types.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RecordedMessage {
    platform::HWND window = 0;
    platform::UINT msg = 0;
    platform::WPARAM wParam = 0;
    platform::LPARAM lParam = 0;
    std::string text;                               // WM_CAP_FILE_SET_CAPTURE_FILEA: the name
    std::optional<capture::CAPTUREPARMS> setupSent; // WM_CAP_SET_SEQUENCE_SETUP: the record
};

class FakeCaptureWindow : public QWidget {
public:
    explicit FakeCaptureWindow(QWidget* parent);

    platform::HWND handle() const;

    // What the window answers; messages without an entry answer 1.
    std::map<platform::UINT, platform::LRESULT> results;
    // A hook run for each message before the answer (e.g. to open a modal box).
    std::function<void(platform::UINT msg)> onMessage;
    // The program's report functions, as set with the callback messages.
    capture::CapCallback errorCallback = nullptr;
    capture::CapCallback statusCallback = nullptr;
    // When a capture file name is refused (results says 0): the error reported with it ("%s"
    // stands for the name refused).
    std::string refusalText;
    // The name it holds: its default until one is set, as the real window does.
    std::string captureFile = "/fake/capture.avi";

    // What WM_CAP_GET_STATUS and WM_CAP_GET_SEQUENCE_SETUP fill in (when they answer non-zero).
    capture::CAPSTATUS status{};
    std::uint32_t fileKiB = 0; // the file size a status query of the extended size gets
    std::uint32_t bytesPerSecond = 0; // and the rate measured over the recordings
    capture::CAPTUREPARMS setup{};
    // WM_CAP_SET_SEQUENCE_SETUP with a non-zero answer stores the record into `setup`.

private:
    platform::LRESULT procedure(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam);
};

// Registers the fake class for the life of the object and records all messages that
// reach any fake window, in order. Restores "no capture window class" when destroyed.
class FakeCaptureWindows {
public:
    FakeCaptureWindows();
    ~FakeCaptureWindows();
    FakeCaptureWindows(const FakeCaptureWindows&) = delete;
    FakeCaptureWindows& operator=(const FakeCaptureWindows&) = delete;

    // Every window made so far, in creation order (destroyed ones are null).
    std::vector<FakeCaptureWindow*> windows() const;
    FakeCaptureWindow* last() const;

    // All messages sent to fake windows, in order; clearLog() forgets them.
    const std::vector<RecordedMessage>& log() const;
    void clearLog();
    // The message numbers of the log, in order.
    std::vector<platform::UINT> messageNumbers() const;
    // The file names given with WM_CAP_FILE_SET_CAPTURE_FILEA, in order.
    std::vector<std::string> fileNamesSent() const;

    // When set, creation fails (capCreateCaptureWindowA yields 0).
    bool failCreation = false;
    // Settings given to each new window before it is returned.
    std::function<void(FakeCaptureWindow&)> configureNew;

    // The size each window was created with, in creation order.
    std::vector<QRect> createdGeometry;
};

} // namespace testsupport
