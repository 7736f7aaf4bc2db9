/*
 * Sets up the program around a numbered camera for each test, takes it down again, and compares
 * recordings with the frames that were delivered. SetUp registers a capture window class whose
 * services use the test's own hub and journal, then shows the form. openDevice clicks the
 * program's button and joins a tap to the same hub; the numbers the tap collects are the reference
 * for later checks. The free functions at the end hold those numbers and the recorder's counts
 * against what the readers found in a file.
 */
#include "lost_device_fixture.h"

#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "capwindow/capture_services.h"
#include "panel_status_bar.h"
#include "platform/window_class.h"
#include "support/event_loop_wait.h"

#include <QDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace lostdevice {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return testsupport::waitInEventLoop(condition, timeoutMs);
}

void keepRunning(int ms)
{
    // The timer ends this inner loop; a plain sleep would hold up the window's own timers and
    // events.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void LostDeviceTest::SetUp()
{
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(sound.running()) << sound.problem();
    sound.writeRamp(48000ull * 600); // as long as any test here runs; it ends with the server
    hub = std::make_shared<capwindow::DeviceHub>(camera.enumerator());
    capwindow::CaptureServices services;
    services.hub = hub;
    // The lambda holds its own copy of the shared pointer, so the journal lives as long as the
    // services that may call it.
    services.startRecorder = [journal = journal](const capwindow::RecorderConfig& config,
                                                 capwindow::Recorder::FinishedCallback finished, capwindow::Error* error) {
        return journal->startRecorder(config, std::move(finished), error);
    };
    services.defaultCaptureFile = folderPath("capture.avi");
    // Done before the form exists, so no capture window can be opened with other services.
    capwindow::registerCaptureWindowClassWith(services);

    // A global that outlives each test: a handle left from an earlier one would satisfy
    // openDevice's check without a window.
    CaptureWindowHandle = 0;
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void LostDeviceTest::TearDown()
{
    // The watch stops first, so the time taken to close the window does not count as a stall. The
    // tap's connection and the form then go before the fixture lets go of the hub.
    loopWatch.stop();
    tapConnection.reset();
    form.reset();
    CaptureWindowHandle = 0;
    platform::registerWindowClass(capture::kCaptureWindowClass, {});
    hub.reset();
}

void LostDeviceTest::openDevice()
{
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    ASSERT_NE(CaptureWindowHandle, 0u);
    // The tap joins the stream the preview started, as a second window would.
    tapConnection = hub->connect(0);
    ASSERT_NE(tapConnection, nullptr);
    ASSERT_EQ(tapConnection->key(), kDevicePath);
    ASSERT_TRUE(tapConnection->addStreamUser(tap, {}));
    ASSERT_TRUE(waitUntil([&] { return tap->numbers().size() >= 3; }));
}

QString LostDeviceTest::statusText() const
{
    return control<PanelStatusBar>("StatusBar1")->panelText(0);
}

bool LostDeviceTest::capturingNow() const
{
    // A failed status call counts as not capturing.
    capture::CAPSTATUS status{};
    return capture::capGetStatus(CaptureWindowHandle, &status, capture::kCapStatusSize) != 0 &&
           status.fCapturingNow != 0;
}

std::uint32_t LostDeviceTest::currentFrame() const
{
    // Zeroed because the result of the call is not checked: if nothing is written, the frame reads
    // as 0.
    capture::CAPSTATUS status{};
    capture::capGetStatus(CaptureWindowHandle, &status, capture::kCapStatusSize);
    return status.dwCurrentVideoFrame;
}

std::string LostDeviceTest::folderPath(const char* name) const
{
    return temp.filePath(QString::fromUtf8(name)).toStdString();
}

std::vector<std::string> LostDeviceTest::aviFiles(const std::string& folder) const
{
    std::vector<std::string> files;
    const QDir dir(QString::fromStdString(folder));
    for (const QString& name : dir.entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name))
        files.push_back(dir.filePath(name).toStdString());
    return files;
}

std::vector<long> LostDeviceTest::tapped(std::size_t from, std::size_t to) const
{
    // One copy is taken, so the size and the iterators agree even while frames keep arriving. The
    // end is clamped, which lets callers pass SIZE_MAX for "to the last": with ten numbers,
    // tapped(4, SIZE_MAX) gives the six from index 4.
    const std::vector<long> all = tap->numbers();
    to = std::min(to, all.size());
    if (from >= to)
        return {};
    return {all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(to)};
}

// Numbers 5, 5, 6, 8 give 5, 6, 8: gaps are allowed here, a step back is not. A bad number fails
// the test but is still added, so the caller gets the full sequence.
std::vector<long> distinctRising(const FileReading& reading)
{
    std::vector<long> distinct;
    for (long n : reading.numbers) {
        EXPECT_GE(n, 0) << describe(reading);
        if (!distinct.empty() && n == distinct.back())
            continue;
        if (!distinct.empty()) {
            EXPECT_GT(n, distinct.back()) << describe(reading);
        }
        distinct.push_back(n);
    }
    return distinct;
}

std::size_t framesDeliveredAfter(const std::vector<long>& delivered, long last)
{
    const auto at = std::find(delivered.begin(), delivered.end(), last);
    // For 3, 4, 5, 6 and last 4 the result is 2. An unknown number gives the full count, so a
    // caller that limits the loss sees the largest one.
    return at == delivered.end() ? delivered.size() : std::size_t(delivered.end() - at - 1);
}

void expectStoredFrames(const FileReading& reading, const capwindow::RecorderStats& stats)
{
    EXPECT_EQ(reading.probedFrames, int(reading.numbers.size())) << "ffprobe and ffmpeg disagree: " << describe(reading);
    EXPECT_LE(reading.numbers.size(), stats.framesWritten) << describe(reading);
    // For example, 15 slots written with 2 dropped must leave 13 numbers.
    EXPECT_EQ(reading.numbers.size() + stats.framesDropped, stats.framesWritten) << "dropped: the empty slots, "
                                                                                 << describe(reading);
    // Without a written frame there may be no stream to measure, so the lengths are compared only
    // past this point.
    if (stats.framesWritten > 0) {
        EXPECT_GT(stats.soundSamples, 0u) << describe(reading);
        EXPECT_NEAR(reading.soundSeconds, reading.pictureSeconds, kFramePeriodUs / 1e6) << describe(reading);
    }
}

} // namespace lostdevice
