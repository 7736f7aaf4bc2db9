/*
 * Plays the capture window by logging each message and then answering it from a table the test
 * fills in. A registry shared by the whole process holds the log and the list of windows; the
 * window procedure appends to the first and the registered factory to the second.
 * FakeCaptureWindows empties the registry when it is made and when it is destroyed, so only one
 * should exist at a time. File names and setups that are accepted are stored in the window and
 * handed back by the matching get messages.
 */
#include "support/fake_capture_window.h"

#include "capture/capture_messages.h"
#include "platform/handle_table.h"
#include "platform/window_class.h"

#include <QPointer>

#include <cstring>

namespace testsupport {
namespace {

struct Registry {
    // Entries of destroyed windows turn null but stay, so positions keep matching the order of
    // creation.
    std::vector<QPointer<FakeCaptureWindow>> windows;
    std::vector<RecordedMessage> log;
    FakeCaptureWindows* owner = nullptr;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

FakeCaptureWindow::FakeCaptureWindow(QWidget* parent) : QWidget(parent)
{
    platform::setWindowProc(platform::handleOf(this), [this](platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
        return procedure(m, w, l);
    });
}

platform::HWND FakeCaptureWindow::handle() const
{
    return platform::handleOf(const_cast<FakeCaptureWindow*>(this));
}

// The order matters: log, run the hook, store callbacks, look up the answer, then carry out the
// message's effect.
platform::LRESULT FakeCaptureWindow::procedure(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    using namespace capture;
    RecordedMessage record{handle(), msg, wParam, lParam, {}, {}};
    // Name and setup are copied now because the sender's memory need not outlive the message.
    if (msg == WM_CAP_FILE_SET_CAPTURE_FILEA && lParam)
        record.text = reinterpret_cast<const char*>(lParam);
    if (msg == WM_CAP_SET_SEQUENCE_SETUP && lParam)
        record.setupSent = *reinterpret_cast<const CAPTUREPARMS*>(lParam);
    // Logged before the hook, which may open a modal box: messages arriving during it then follow
    // this one in the log.
    registry().log.push_back(record);

    if (onMessage)
        onMessage(msg);
    if (msg == WM_CAP_SET_CALLBACK_ERRORA)
        errorCallback = reinterpret_cast<CapCallback>(lParam);
    if (msg == WM_CAP_SET_CALLBACK_STATUSA)
        statusCallback = reinterpret_cast<CapCallback>(lParam);
    // Looked up after the hook, so a hook can still change the answer to its own message.
    auto it = results.find(msg);
    const platform::LRESULT result = it == results.end() ? 1 : it->second;
    if (msg == WM_CAP_FILE_SET_CAPTURE_FILEA && result == 0 && errorCallback && !refusalText.empty()) {
        std::string text = refusalText;
        // Only the first "%s" is replaced: "Cannot write %s" refused for /a.avi is reported as
        // "Cannot write /a.avi".
        if (const auto at = text.find("%s"); at != std::string::npos && lParam)
            text.replace(at, 2, reinterpret_cast<const char*>(lParam));
        errorCallback(handle(), kCapErrorFileRefused, text.c_str());
    }
    if (msg == WM_CAP_FILE_SET_CAPTURE_FILEA && result != 0 && lParam)
        captureFile = reinterpret_cast<const char*>(lParam);
    if (msg == WM_CAP_FILE_GET_CAPTURE_FILEA && result != 0 && lParam) {
        // wParam is the buffer size and must leave room for the terminating zero. The default name
        // has 17 characters, so 17 gives 0 with nothing copied and 18 is enough.
        if (wParam <= captureFile.size())
            return 0;
        std::memcpy(reinterpret_cast<char*>(lParam), captureFile.c_str(), captureFile.size() + 1);
    }
    if (result != 0 && lParam) {
        if (msg == WM_CAP_GET_STATUS) {
            const capture::CAPSTATUSEX extended{status, fileKiB, bytesPerSecond};
            // Copies no more than the caller has room for: the size of a plain CAPSTATUS gets the
            // status alone, the extended size also the file size and rate.
            std::memcpy(reinterpret_cast<void*>(lParam), &extended, std::min<std::size_t>(wParam, sizeof extended));
        } else if (msg == WM_CAP_GET_SEQUENCE_SETUP)
            std::memcpy(reinterpret_cast<void*>(lParam), &setup, std::min<std::size_t>(wParam, sizeof setup));
        else if (msg == WM_CAP_SET_SEQUENCE_SETUP)
            std::memcpy(&setup, reinterpret_cast<const void*>(lParam), std::min<std::size_t>(wParam, sizeof setup));
    }
    return result;
}

FakeCaptureWindows::FakeCaptureWindows()
{
    registry() = Registry{};
    registry().owner = this;
    // The factory holds a pointer to this object, which is why the destructor has to replace it.
    platform::registerWindowClass(capture::kCaptureWindowClass, [this](const platform::CreateParams& p) -> QWidget* {
        if (failCreation)
            return nullptr;
        auto* window = new FakeCaptureWindow(p.parent);
        // Listed before configureNew runs, so last() already gives the new window inside that
        // hook.
        registry().windows.push_back(window);
        createdGeometry.push_back(QRect(p.x, p.y, p.width, p.height));
        if (configureNew)
            configureNew(*window);
        return window;
    });
}

FakeCaptureWindows::~FakeCaptureWindows()
{
    platform::registerWindowClass(capture::kCaptureWindowClass, {});
    registry() = Registry{};
}

std::vector<FakeCaptureWindow*> FakeCaptureWindows::windows() const
{
    std::vector<FakeCaptureWindow*> out;
    for (const auto& w : registry().windows)
        out.push_back(w.data());
    return out;
}

// Null when no window was made, and also when the newest one is gone, even if older ones remain.
FakeCaptureWindow* FakeCaptureWindows::last() const
{
    return registry().windows.empty() ? nullptr : registry().windows.back().data();
}

const std::vector<RecordedMessage>& FakeCaptureWindows::log() const { return registry().log; }

void FakeCaptureWindows::clearLog() { registry().log.clear(); }

std::vector<platform::UINT> FakeCaptureWindows::messageNumbers() const
{
    std::vector<platform::UINT> out;
    for (const auto& m : registry().log)
        out.push_back(m.msg);
    return out;
}

// Includes refused names, since logging comes before the answer; a null name appears as an empty
// string.
std::vector<std::string> FakeCaptureWindows::fileNamesSent() const
{
    std::vector<std::string> names;
    for (const auto& m : registry().log)
        if (m.msg == capture::WM_CAP_FILE_SET_CAPTURE_FILEA)
            names.push_back(m.text);
    return names;
}

} // namespace testsupport
