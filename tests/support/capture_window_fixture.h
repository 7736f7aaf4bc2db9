/*
 * Builds a set of capture services whose recorder factory and dialogs take their answers from the
 * fixture's members, and registers the capture window class with them. The lambdas read those
 * members when they are called, so a test can change an answer after SetUp, up to the moment the
 * message that needs it is sent. What each dialog was offered, and how often it was asked, is left
 * in other members for the test to check. Waiting is done by turning the Qt event loop on the
 * test's own thread, so timers and queued calls go on meanwhile.
 */
#pragma once
// A parent widget with capture windows made through the real operations, backed by a
// hub of two devices: a stub camera at 50 frames per second (index 0) and the built-in
// test pattern (index 1). Recorders are fakes unless a test asks for the real one.
#include "support/event_loop_wait.h"
#include "support/fake_recorder.h"
#include "support/stub_driver.h"

#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "capwindow/capture_services.h"
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/media/sequence_strip.h"
#include "platform/handle_table.h"
#include "platform/window_class.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace teststub {

using namespace capture;
using platform::HWND;

// Returns false when the condition still does not hold after the timeout, so callers have to check
// the result. The condition is called again and again and must bear that.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return testsupport::waitInEventLoop(condition, timeoutMs);
}

// Turns the event loop for a fixed time, for tests that need time to pass and have no condition to
// wait for. With 0 or less no events are processed at all.
inline void pumpFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is pending, so without this sleep the loop
        // would keep a core busy.
        QThread::msleep(2);
    }
}

class CaptureWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here leaves SetUp and skips the test body, but TearDown still runs, then with
        // a null parent.
        ASSERT_TRUE(temp.isValid());
        parent = std::make_unique<QWidget>();
        parent->resize(900, 700);
        parent->show();
        hub = std::make_shared<capwindow::DeviceHub>([this] {
            std::vector<capwindow::DeviceSource> list;
            list.push_back({"stub", [this] {
                auto driver = std::make_unique<StubDriver>(stub);
                // The pointer is taken before ownership moves away, and a later opening of the
                // stub replaces it. It is valid only while that driver exists; the counters in
                // stub are shared and can be read after that.
                stubDriver = driver.get();
                return driver;
            }});
            list.push_back({"test-pattern", [] { return capwindow::makeTestPatternDriver(); }});
            return list;
        });
        services.hub = hub;
        services.defaultCaptureFile = path("default.avi");
        services.startRecorder = [this](const capwindow::RecorderConfig& config,
                                        capwindow::Recorder::FinishedCallback finished,
                                        capwindow::Error* error) -> std::unique_ptr<capwindow::Recorder> {
            // The real recorder wins when both flags are set. A scripted failure returns null and
            // leaves the error record untouched.
            if (useRealRecorder)
                return capwindow::Recorder::start(config, std::move(finished), error);
            if (failRecorderStart)
                return nullptr;
            auto recorder = std::make_shared<FakeRecorder>(config, std::move(finished));
            // Only fake recorders that did start are listed, in order of starting. The second
            // reference kept here lets a test read a recording after its window has dropped it.
            recorders.push_back(recorder);
            return std::make_unique<SharedRecorder>(recorder);
        };
        services.confirmCapture = [this](QWidget*) {
            ++confirmations;
            return confirmAnswer;
        };
        services.videoFormatDialog = [this](QWidget*, const capwindow::CameraChoice& cameras,
                                            const std::vector<capwindow::FormatOption>& options,
                                            const capwindow::VideoFormat& current)
            -> std::optional<capwindow::VideoFormatAnswer> {
            ++formatDialogs;
            offeredCameras = cameras;
            offeredFormats = options;
            // A camera answer goes first and keeps the current format, even when a format answer
            // is set too. With neither set the dialog returns nothing, as if it had been
            // cancelled.
            if (cameraAnswer)
                return capwindow::VideoFormatAnswer{*cameraAnswer, current};
            if (!formatAnswer)
                return std::nullopt;
            capwindow::VideoFormat format = *formatAnswer;
            // The interval in the test's answer is ignored: with 20000 in use and 40000 in
            // formatAnswer, the answer returned says 20000.
            format.frameIntervalUs = current.frameIntervalUs;
            return capwindow::VideoFormatAnswer{cameras.current, format};
        };
        services.compressionDialog = [this](QWidget*, const capwindow::CompressionSettings& current, capwindow::PixelFormat,
                                            const std::vector<capwindow::SoundChoice>& sounds) {
            offeredSounds = sounds;
            ++compressionDialogs;
            shownCompression = current;
            return compressionAnswer;
        };
        services.videoSourceDialog = [this](QWidget*, capwindow::Driver& driver) {
            ++sourceDialogs;
            sourceDriverName = driver.name();
        };
        capwindow::registerCaptureWindowClassWith(services);
    }

    void TearDown() override
    {
        // The parent goes first, taking its child windows with it while the members used by the
        // service lambdas still exist. The registration is emptied next, because those lambdas
        // hold a pointer to this fixture.
        parent.reset();
        platform::registerWindowClass(kCaptureWindowClass, {});
    }

    // The handle is returned without an expectation, so a test can also examine a creation that
    // fails.
    HWND create(int width = 320, int height = 280)
    {
        return capCreateCaptureWindowA("My Own Capture Window", 0x50000000, 0, 0, width, height,
                                       platform::handleOf(parent.get()), 0);
    }

    // A window connected to a device, previewing at 20 ms.
    HWND openDevice(std::uint16_t index)
    {
        // Each step is an expectation and not an assertion, so the handle comes back even when
        // connecting failed, with the test marked as failed.
        const HWND window = create();
        EXPECT_EQ(capDriverConnect(window, index), 1);
        // One preview step per stub frame: 1000 ms / 50 frames = 20 ms.
        EXPECT_EQ(capPreviewRate(window, 20), 1);
        EXPECT_EQ(capPreview(window, 1), 1);
        return window;
    }

    CAPSTATUS status(HWND window)
    {
        // Zeroed first, so a query that fills in nothing gives defined values along with the
        // failed expectation.
        CAPSTATUS s{};
        EXPECT_EQ(capGetStatus(window, &s, kCapStatusSize), 1);
        return s;
    }

    CAPTUREPARMS setup(HWND window)
    {
        CAPTUREPARMS p{};
        EXPECT_EQ(capCaptureGetSetup(window, &p, kCaptureParmsSize), 1);
        return p;
    }

    // Reads the whole record, lets the test edit it and sends it back, so fields the test does not
    // touch keep their values.
    void changeSetup(HWND window, const std::function<void(CAPTUREPARMS&)>& change)
    {
        CAPTUREPARMS p = setup(window);
        change(p);
        EXPECT_EQ(capCaptureSetSetup(window, &p, kCaptureParmsSize), 1);
    }

    bool waitUntilIdle(HWND window, int timeoutMs = 10000)
    {
        // Every poll sends a status query. One that fails without filling the record reads as
        // idle, but its failed expectation still fails the test.
        return waitFor([&] { return status(window).fCapturingNow == 0; }, timeoutMs);
    }

    // Only builds the name inside the temporary directory; no file is created.
    std::string path(const char* name) const { return temp.filePath(QString::fromUtf8(name)).toStdString(); }

    // Declared first and so destroyed last: the directory is removed only after the recorders,
    // services and hub below have been released.
    QTemporaryDir temp;
    std::unique_ptr<QWidget> parent;
    std::shared_ptr<StubDriver::Counters> stub = std::make_shared<StubDriver::Counters>();
    StubDriver* stubDriver = nullptr; // owned by the hub
    std::shared_ptr<capwindow::DeviceHub> hub;
    capwindow::CaptureServices services;

    bool useRealRecorder = false;
    bool failRecorderStart = false;
    std::vector<std::shared_ptr<FakeRecorder>> recorders;

    int confirmations = 0;
    bool confirmAnswer = true;
    int formatDialogs = 0, compressionDialogs = 0, sourceDialogs = 0;
    std::vector<capwindow::SoundChoice> offeredSounds;
    // Empty means that the format dialog is cancelled, unless cameraAnswer is set.
    std::optional<capwindow::VideoFormat> formatAnswer;
    std::vector<capwindow::FormatOption> offeredFormats;
    std::optional<std::string> cameraAnswer; // the format dialog picks this camera
    capwindow::CameraChoice offeredCameras;
    // Returned as it stands, so empty means a cancelled compression dialog.
    std::optional<capwindow::CompressionSettings> compressionAnswer;
    capwindow::CompressionSettings shownCompression;
    std::string sourceDriverName;
};

} // namespace teststub
