// Recording through the capture window: start, every ending, confirmation, back to back.
#include "support/capture_window_fixture.h"
#include "support/media_probe.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <map>
#include <sstream>

namespace teststub {
namespace {

using capwindow::StopReason;
using CaptureRecording = CaptureWindowFixture;

// Waits until the fake recorder of the window has taken a few frames.
bool recordingFlows(const std::shared_ptr<FakeRecorder>& recorder, std::size_t frames = 3)
{
    // Counts the sequence numbers the fake has noted instead of sleeping for a fixed time, so slow
    // machines only take longer. The result has to be asserted, or a test goes on with a recording
    // that never got a frame.
    return waitFor([&] { return recorder->sequences().size() >= frames; });
}

TEST_F(CaptureRecording, StartsWithTheSetupAndStopsOnRequest)
{
    const HWND window = openDevice(0);
    ASSERT_EQ(capFileSetCaptureFile(window, path("take.avi").c_str()), 1);
    changeSetup(window, [](CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 40000;
        p.wNumVideoRequested = 6;
    });
    // Keeping the camera's JPEG frames was chosen, but this device delivers BGR: encode.
    compressionAnswer = capwindow::CompressionSettings{capwindow::Codec::MjpegCopy, 90, 15};
    // The dialog call is what takes compressionAnswer over into the window, so the answer has to
    // be set before it and the recording started after it.
    ASSERT_EQ(capDlgVideoCompression(window), 1);
    ASSERT_EQ(capCaptureSequence(window), 1);
    EXPECT_EQ(status(window).fCapturingNow, 1u) << "set from the moment the start returns";
    ASSERT_EQ(recorders.size(), 1u);
    const auto& recorder = recorders[0];
    EXPECT_EQ(recorder->config.path, path("take.avi"));
    EXPECT_EQ(recorder->config.microSecPerFrame, 40000u);
    EXPECT_EQ(recorder->config.queueFrames, 6u);
    EXPECT_FALSE(recorder->config.timeLimitSeconds);
    EXPECT_EQ(recorder->config.input.width, 320);
    // Only the codec falls back, from MjpegCopy to Mjpeg; the chosen quality of 90 is kept.
    EXPECT_EQ(recorder->config.compression.codec, capwindow::Codec::Mjpeg);
    EXPECT_EQ(recorder->config.compression.quality, 90);
    EXPECT_EQ(stubDriver->format().frameIntervalUs, 40000u) << "the device is asked for the setup's rate";
    // The refused start must leave the running recording alone: the checks below go on with the
    // same recorder.
    EXPECT_EQ(capCaptureSequence(window), 0) << "one recording at a time";

    ASSERT_TRUE(recordingFlows(recorder));
    EXPECT_GT(status(window).dwCurrentVideoFrame, 0u);
    EXPECT_EQ(capCaptureStop(window), 1);
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(recorder->reason(), StopReason::Requested);
    EXPECT_EQ(status(window).dwCurrentVideoFrame, recorder->stats().framesWritten) << "the count stays after the end";
    EXPECT_EQ(capCaptureStop(window), 0) << "nothing left to stop";
    EXPECT_TRUE(hub->isStreaming("stub")) << "the preview goes on";
}

TEST_F(CaptureRecording, WithoutPreviewTheStreamRunsOnlyForTheRecording)
{
    // Connected by hand instead of through openDevice, so no preview is switched on and the
    // recording is the only user of the stream.
    const HWND window = create();
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    EXPECT_FALSE(hub->isStreaming("stub"));
    ASSERT_EQ(capCaptureSequence(window), 1);
    EXPECT_TRUE(hub->isStreaming("stub"));
    EXPECT_EQ(status(window).fLiveWindow, 0u);
    ASSERT_TRUE(recordingFlows(recorders.at(0)));
    capCaptureStop(window);
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_FALSE(hub->isStreaming("stub"));

    // A start that fails must undo what it began: with no preview to keep it, the stream may not
    // stay on and the window may not claim to be capturing.
    failRecorderStart = true; // e.g. the file cannot be created
    EXPECT_EQ(capCaptureSequence(window), 0);
    EXPECT_EQ(status(window).fCapturingNow, 0u);
    EXPECT_FALSE(hub->isStreaming("stub"));
}

TEST_F(CaptureRecording, EndsOnTheAbortKeyAndMouseButtonsItIsSetFor)
{
    struct Case {
        const char* name;
        std::function<void(CAPTUREPARMS&)> setup;
        std::function<void(QWidget*)> action;
        std::optional<StopReason> expected; // empty: the recording goes on
    };
    // Both helpers return a lambda that holds the key or button by value, because the helper's own
    // argument is gone by the time the case runs.
    const auto key = [](Qt::Key k) { return [k](QWidget* w) { QTest::keyClick(w, k); }; };
    const auto mouse = [](Qt::MouseButton b) { return [b](QWidget* w) { QTest::mouseClick(w, b); }; };
    // The entries come in pairs of an input that ends the recording and one that must not.
    // vKeyAbort takes a Windows virtual key code, so 115 has to match Qt::Key_F4 and leave
    // Qt::Key_F1 without effect, and 0 switches the key off, Esc included.
    const Case cases[] = {
        {"Esc by default", [](CAPTUREPARMS&) {}, key(Qt::Key_Escape), StopReason::AbortKey},
        {"F4 once set", [](CAPTUREPARMS& p) { p.vKeyAbort = 115; }, key(Qt::Key_F4), StopReason::AbortKey},
        {"another key", [](CAPTUREPARMS& p) { p.vKeyAbort = 115; }, key(Qt::Key_F1), std::nullopt},
        {"no abort key", [](CAPTUREPARMS& p) { p.vKeyAbort = 0; }, key(Qt::Key_Escape), std::nullopt},
        {"left button", [](CAPTUREPARMS& p) { p.fAbortLeftMouse = 1; }, mouse(Qt::LeftButton), StopReason::AbortMouse},
        {"right button", [](CAPTUREPARMS& p) { p.fAbortRightMouse = 1; }, mouse(Qt::RightButton), StopReason::AbortMouse},
        {"left, only right set", [](CAPTUREPARMS& p) { p.fAbortRightMouse = 1; }, mouse(Qt::LeftButton), std::nullopt},
        {"buttons not set", [](CAPTUREPARMS&) {}, mouse(Qt::RightButton), std::nullopt},
    };
    QWidget other; // a second top-level window of the program
    other.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HWND window = openDevice(0);
        changeSetup(window, c.setup);
        ASSERT_EQ(capCaptureSequence(window), 1);
        const auto recorder = recorders.back();
        ASSERT_TRUE(recordingFlows(recorder, 1));
        // The input goes to the other window, not to the capture window, so this passes only if
        // abort keys and buttons are noticed across the whole program.
        c.action(&other);
        if (c.expected) {
            ASSERT_TRUE(waitUntilIdle(window));
            EXPECT_EQ(recorder->reason(), *c.expected);
        } else {
            // There is no event to wait for when nothing should happen, so the event loop runs for
            // a moment to let a wrong ending arrive. The stop below returning 1 then confirms that
            // the recording was still running.
            pumpFor(50);
            EXPECT_FALSE(recorder->stopped());
            EXPECT_EQ(capCaptureStop(window), 1);
            ASSERT_TRUE(waitUntilIdle(window));
        }
        // The next pass opens device 0 again in its own window, so this one lets go of it first.
        capDriverDisconnect(window);
    }
}

TEST_F(CaptureRecording, EndsOnItsTimeLimitWithinAFrame)
{
    const HWND window = openDevice(0);
    changeSetup(window, [](CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 50000;
        p.fLimitEnabled = 1;
        p.wTimeLimit = 1;
    });
    ASSERT_EQ(capCaptureSequence(window), 1);
    EXPECT_EQ(recorders.at(0)->config.timeLimitSeconds, std::optional<std::uint32_t>(1));
    ASSERT_TRUE(waitUntilIdle(window, 15000));
    EXPECT_EQ(recorders[0]->reason(), StopReason::TimeLimit);
    // 20 slots of 50 ms: every frame given to the recording lies before the 20th slot
    // (a late frame may share a slot with the next; the recorder keeps one of them).
    const auto times = recorders[0]->timestamps();
    // Fatal, since times.front() and times.back() below need entries. 15 of the 20 possible frames
    // are enough, which leaves room for a slow machine.
    ASSERT_GE(times.size(), 15u);
    // Times are in microseconds. The last slot, number 19 counted from 0, begins at 19 * 50000 =
    // 950000, and half a slot of lateness gives 975000; a frame for a 21st slot would lie near
    // 1000000 and fail. The lower bound of 800000 catches a recording that ends much too early.
    EXPECT_LT(times.back() - times.front(), 975000);
    EXPECT_GE(times.back() - times.front(), 800000);

    // A limit of 0 seconds is no limit (it would make empty files back to back).
    changeSetup(window, [](CAPTUREPARMS& p) { p.wTimeLimit = 0; });
    // Only wTimeLimit was changed, so fLimitEnabled is still meant to be 1 here: it is the zero
    // that removes the limit, not the switch.
    ASSERT_EQ(capCaptureSequence(window), 1);
    EXPECT_FALSE(recorders.at(1)->config.timeLimitSeconds);
    capCaptureStop(window);
    ASSERT_TRUE(waitUntilIdle(window));
}

TEST_F(CaptureRecording, EndsWhenTheDeviceIsLostOrTheFormatChanges)
{
    const HWND window = openDevice(0);
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(recordingFlows(recorders.at(0)));
    stubDriver->loseDevice();
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(recorders[0]->reason(), StopReason::DeviceLost);
    EXPECT_EQ(capCaptureSequence(window), 0) << "nothing to record while the device is away";

    // When the device comes back the preview goes on by itself, and a window that shows a
    // picture taken after the return can record at once. (A picture from before the loss
    // may still be on its way to the screen: the preview is slow under a sanitizer.)
    const std::uint64_t sentBeforeLoss = stubDriver->framesSent();
    QWidget* widget = platform::widgetOf(window);
    // Reads the frame number back from what the widget really paints. The strip decoder is given
    // three bytes per pixel, hence the conversion to BGR888, and the image's own line length,
    // because QImage may pad its lines. The result is empty while no strip can be read.
    const auto shownNow = [widget] {
        const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_BGR888);
        return capwindow::decodeSequenceStrip(shot.constBits(), 320, 240, int(shot.bytesPerLine()));
    };
    stubDriver->restoreDevice();
    ASSERT_TRUE(waitFor([&] {
        const auto shown = shownNow();
        // If 30 frames had been sent before the return, a picture numbered 29 would be an old one
        // still on display and 30 the first that counts as new.
        return shown && *shown >= sentBeforeLoss;
    }));
    ASSERT_EQ(capCaptureSequence(window), 1);
    capCaptureStop(window);
    ASSERT_TRUE(waitUntilIdle(window));
    capDriverDisconnect(window);

    const HWND other = openDevice(1);
    ASSERT_EQ(capCaptureSequence(other), 1);
    // Index 2, because the lost recording was 0 and the one after the return was 1; the start
    // refused in between made no recorder.
    ASSERT_TRUE(recordingFlows(recorders.at(2)));
    formatAnswer = capwindow::VideoFormat{capwindow::PixelFormat::BGR24, 640, 480, 0};
    EXPECT_EQ(capDlgVideoFormat(other), 1);
    // No stop is called here: the change of format has to end the recording by itself, and the new
    // size must be in force afterwards.
    ASSERT_TRUE(waitUntilIdle(other));
    EXPECT_EQ(recorders[2]->reason(), StopReason::Requested) << "a file holds one size";
    EXPECT_EQ(status(other).uiImageWidth, 640u);
}

TEST_F(CaptureRecording, RecorderEndingByItselfLeavesTheWindowReady)
{
    const HWND window = create();
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(recordingFlows(recorders.at(0)));
    // Stops the recorder behind the window's back. The window has to learn of the ending from the
    // recorder, give the stream back as there is no preview, and accept the next start.
    recorders[0]->stop(StopReason::DiskFull); // as the recorder does when the disk fills
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_FALSE(hub->isStreaming("stub"));
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(recordingFlows(recorders.at(1)));
    capCaptureStop(window);
    ASSERT_TRUE(waitUntilIdle(window));
}

TEST_F(CaptureRecording, DisconnectAndDestructionFinishTheFileFirst)
{
    const HWND window = openDevice(0);
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(recordingFlows(recorders.at(0)));
    EXPECT_EQ(capDriverDisconnect(window), 1);
    // Checked straight after the call, with no waiting in between: a disconnection that only asked
    // the recorder to stop would fail here.
    EXPECT_TRUE(recorders[0]->stopped());
    EXPECT_EQ(status(window).fCapturingNow, 0u) << "ended before the disconnection returns";

    const HWND second = openDevice(0);
    ASSERT_EQ(capCaptureSequence(second), 1);
    ASSERT_TRUE(recordingFlows(recorders.at(1)));
    // Destroys the parent widget and the capture windows in it. The recorder can still be
    // questioned afterwards because the test's recorders list shares ownership of it.
    parent.reset();
    EXPECT_EQ(recorders[1]->reason(), StopReason::Destroyed);
    EXPECT_EQ(hub->connectionCount("stub"), 0);
    pumpFor(20); // queued endings for the dead windows are dropped
}

TEST_F(CaptureRecording, ConfirmationComesFirstWhenAsked)
{
    const HWND window = openDevice(0);
    changeSetup(window, [](CAPTUREPARMS& p) { p.fMakeUserHitOKToCapture = 1; });
    confirmAnswer = false;
    EXPECT_EQ(capCaptureSequence(window), 0);
    EXPECT_EQ(confirmations, 1);
    // A refusal must come before any recorder is made, or an unwanted file could already have been
    // begun.
    EXPECT_TRUE(recorders.empty());
    confirmAnswer = true;
    EXPECT_EQ(capCaptureSequence(window), 1);
    // The question is put again for the second start; the earlier answer is not remembered.
    EXPECT_EQ(confirmations, 2);
    capCaptureStop(window);
    ASSERT_TRUE(waitUntilIdle(window));
}

TEST_F(CaptureRecording, TheRealConfirmationBoxAsksInChinese)
{
    services.confirmCapture = capwindow::askToStartCapture;
    // The class is registered again with the changed services before openDevice makes the window,
    // so that the window asks with the real box instead of the fixture's prepared answer.
    capwindow::registerCaptureWindowClassWith(services);
    const HWND window = openDevice(0);
    changeSetup(window, [](CAPTUREPARMS& p) { p.fMakeUserHitOKToCapture = 1; });

    // The box is modal and capCaptureSequence does not return until it is answered, so the click
    // has to be arranged beforehand: a timer keeps firing in the box's event loop, finds the
    // active box and presses the button with the given text. shownText is written from there and
    // must outlive the call.
    const auto answerWith = [](const QString& buttonText, QString* shownText) {
        QTimer* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, buttonText, shownText] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The box may not be up at the first ticks; the timer simply tries again.
            if (!box)
                return;
            *shownText = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == buttonText)
                    button->click();
            // The timer is still emitting the signal that runs this lambda, so it is deleted later
            // from the event loop and not on the spot.
            poll->deleteLater();
        });
        poll->start(10);
    };
    QString text;
    answerWith(QStringLiteral("取消"), &text);
    EXPECT_EQ(capCaptureSequence(window), 0);
    EXPECT_TRUE(text.contains(QStringLiteral("錄影"))) << text.toStdString();
    answerWith(QStringLiteral("確定"), &text);
    EXPECT_EQ(capCaptureSequence(window), 1);
    capCaptureStop(window);
    ASSERT_TRUE(waitUntilIdle(window));
}

TEST_F(CaptureRecording, TimedRecordingsBackToBackLoseAndRepeatNoFrame)
{
    const HWND window = create();
    ASSERT_EQ(capDriverConnect(window, 0), 1); // no preview: the hand-over alone keeps the stream
    changeSetup(window, [](CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 20000;
        p.fLimitEnabled = 1;
        p.wTimeLimit = 1;
    });
    // As monitoring does: start a new recording once the last one is over; the second
    // start comes well after that, yet within the hand-over second.
    for (int segment = 0; segment < 3; ++segment) {
        // The return value matters in every pass: a start that came before the previous recording
        // had fully ended would be refused with 0.
        ASSERT_EQ(capCaptureSequence(window), 1);
        ASSERT_TRUE(waitFor([&] { return status(window).fCapturingNow == 0; }, 15000));
        if (segment == 0)
            pumpFor(600);
    }
    std::vector<std::uint64_t> all;
    for (const auto& recorder : recorders) {
        EXPECT_EQ(recorder->reason(), StopReason::TimeLimit);
        const auto got = recorder->sequences();
        // One second at 20000 microseconds per frame is 50 slots; one fewer is accepted, as two
        // frames may fall into the same slot at an edge.
        EXPECT_GE(got.size(), 49u);
        all.insert(all.end(), got.begin(), got.end());
    }
    // The numbers of all recordings were joined in starting order, so this also covers the seams:
    // if the first file ends with 49, the second has to begin with 50. A lost frame would give 51
    // and a repeated one 49.
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_EQ(all[i], all[i - 1] + 1) << "at frame " << i;

    // Once the hand-over second is over, the stream is given back.
    EXPECT_TRUE(waitFor([&] { return !hub->isStreaming("stub"); }));
}

TEST_F(CaptureRecording, FramesKeptForTheNextRecordingGoWhenTheFormatChanges)
{
    const HWND window = openDevice(0);
    changeSetup(window, [](CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 20000;
        p.fLimitEnabled = 1;
        p.wTimeLimit = 1;
    });
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(waitUntilIdle(window, 15000));
    const std::uint64_t lastOfFirst = recorders.at(0)->sequences().back();
    // The first recording must have got past number 40, otherwise a first number below 20 further
    // down could not tell the restarted stream from frames left over from the old one.
    ASSERT_GT(lastOfFirst, 40u);

    formatAnswer = capwindow::VideoFormat{capwindow::PixelFormat::BGR24, 640, 480, 0};
    ASSERT_EQ(capDlgVideoFormat(window), 1);
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(recordingFlows(recorders.at(1), 1));
    EXPECT_LT(recorders[1]->sequences().front(), 20u) << "begins with the restarted stream, not the old frames";
    capCaptureStop(window);
    ASSERT_TRUE(waitUntilIdle(window));
}

// The real recorder and an independent reader: ffprobe for the file, and the test
// pattern's sequence strip read back from ffmpeg's decoding of each file.
std::map<std::string, std::vector<long>> decodeStrips(const std::vector<std::string>& files)
{
    // The script is expected to print one line per file: the name, then the number read from each
    // frame, with ? where none could be read. A line "a.avi 7 ? 8" becomes {7, -1, 8} under
    // "a.avi". Words are split at white space, so paths given here must not contain any.
    QProcess python;
    QStringList args{QStringLiteral(RECORDER_TEST_SUPPORT_DIR "/sequence_strip.py")};
    for (const auto& f : files)
        args << QString::fromStdString(f);
    python.start(QStringLiteral("python3"), args);
    python.waitForFinished(120000);
    std::map<std::string, std::vector<long>> result;
    std::istringstream lines(python.readAllStandardOutput().toStdString());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        // Creates the entry even when no numbers follow, so a caller can tell a file without
        // frames from one that was not reported at all.
        auto& numbers = result[name];
        while (words >> word)
            numbers.push_back(word == "?" ? -1 : std::stol(word));
    }
    return result;
}

int probeFrames(const std::string& file)
{
    // Has ffprobe decode the video stream and count its frames instead of trusting the count in
    // the file's header. The csv=p=0 form prints the bare number, which is why the output can go
    // straight into toInt.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                            QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                            QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                            QStringLiteral("-of"), QStringLiteral("csv=p=0"), QString::fromStdString(file)});
    probe.waitForFinished(60000);
    if (probe.exitCode() != 0)
        return -1;
    // A failed run has already returned -1, which cannot be mistaken for a count; a successful run
    // that prints nothing gives 0.
    return probe.readAllStandardOutput().trimmed().toInt();
}

TEST_F(CaptureRecording, RealRecordingsChainedByTheirLimitHoldEveryTestPatternFrameOnce)
{
    useRealRecorder = true;
    const HWND window = openDevice(1);
    changeSetup(window, [](CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 50000; // 20 frames per second
        p.fLimitEnabled = 1;
        p.wTimeLimit = 1;
    });
    std::vector<std::string> files;
    std::vector<long> droppedIn;
    long dropped = 0;
    for (int segment = 0; segment < 3; ++segment) {
        files.push_back(path(("segment" + std::to_string(segment) + ".avi").c_str()));
        ASSERT_EQ(capFileSetCaptureFile(window, files.back().c_str()), 1);
        ASSERT_EQ(capCaptureSequence(window), 1);
        ASSERT_TRUE(waitFor([&] { return status(window).fCapturingNow == 0; }, 20000));
        const CAPSTATUS end = status(window);
        // The count includes slots that were left empty, so it has to be exactly 20 even when
        // frames were dropped.
        EXPECT_EQ(end.dwCurrentVideoFrame, 20u) << "one second at 20 frames per second";
        dropped += end.dwCurrentVideoFramesDropped;
        // Kept for each file as well as in total: the total limits the gaps across all files,
        // while the single values are needed to check every file's own frame count.
        droppedIn.push_back(long(end.dwCurrentVideoFramesDropped));
    }

    // The dropped count is the file's empty slots: every other slot decodes to a picture.
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(probeFrames(files[i]) + droppedIn[i], 20) << files[i];
    // Every number once and in order, across the files too; a number may be missing only
    // where the recorder counted a lost frame (an empty chunk repeats the frame before).
    const auto strips = decodeStrips(files);
    // -1 stands for no number seen yet. The pattern was already running when the first file began,
    // so its first number may be anything and is not compared.
    long previous = -1, missing = 0;
    for (const auto& file : files) {
        const auto it = strips.find(file);
        ASSERT_NE(it, strips.end()) << file;
        ASSERT_FALSE(it->second.empty());
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            const long n = it->second[i];
            ASSERT_GE(n, 0) << file;
            // A repeat is skipped only inside a file, where it is an empty chunk. At the first
            // frame of a file it goes on to the check below and fails, because it would mean a
            // frame recorded in both files.
            if (i > 0 && n == previous)
                continue;
            if (previous >= 0) {
                ASSERT_GT(n, previous) << file << " frame " << i;
                // Going from 7 to 10 means that 8 and 9 are missing, which is 10 - 7 - 1 = 2;
                // neighbouring numbers add 0.
                missing += n - previous - 1;
            }
            previous = n;
        }
    }
    // Only for the failure message: the full list shows where a number went missing.
    std::ostringstream numbers;
    for (const auto& file : files) {
        numbers << "\n" << file << ":";
        for (long n : strips.at(file))
            numbers << ' ' << n;
    }
    // Not an equality, since a slot can stay empty without a number being lost, for instance when
    // a frame comes late and lands in the next slot.
    EXPECT_LE(missing, dropped) << numbers.str();
}

TEST_F(CaptureRecording, RealRecordingIsFinishedWhenTheWindowGoesAway)
{
    useRealRecorder = true;
    const HWND window = openDevice(1);
    const std::string file = path("closing.avi");
    ASSERT_EQ(capFileSetCaptureFile(window, file.c_str()), 1);
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(waitFor([&] { return status(window).dwCurrentVideoFrame >= 5; }));
    parent.reset();
    // The file is read as soon as reset returns, so closing the window has to wait until the
    // recorder has finished it; an unfinished file would give -1 or too few frames.
    EXPECT_GE(probeFrames(file), 5);
}

// The test pattern brings its tone: fCaptureAudio reads 1 once it is connected, a recording
// holds the sound beside the picture and the status counts its samples; 0 sent back records
// silently. The stub camera has no sound.
TEST_F(CaptureRecording, SoundIsRecordedWhenTheDeviceHasSomeAndFCaptureAudioSaysSo)
{
    useRealRecorder = true;
    const HWND camera = openDevice(0);
    EXPECT_EQ(setup(camera).fCaptureAudio, 0u) << "the stub camera has no sound";
    // The sound setting is read anew for the next device, which is opened in a window of its own.
    capDriverDisconnect(camera);

    const HWND window = openDevice(1);
    ASSERT_EQ(setup(window).fCaptureAudio, 1u);
    struct Case {
        std::uint32_t captureAudio;
        const char* file;
    };
    // Sound first, then silence, in the same window: the second pass shows that 0 is respected
    // although the device still has sound.
    for (const Case c : {Case{1, "with-sound.avi"}, Case{0, "silent.avi"}}) {
        SCOPED_TRACE(c.file);
        changeSetup(window, [&](CAPTUREPARMS& p) {
            p.fCaptureAudio = c.captureAudio;
            p.fLimitEnabled = 1;
            p.wTimeLimit = 1;
        });
        ASSERT_EQ(capFileSetCaptureFile(window, path(c.file).c_str()), 1);
        ASSERT_EQ(capCaptureSequence(window), 1);
        ASSERT_TRUE(waitFor([&] { return status(window).fCapturingNow == 0; }, 20000));
        const CAPSTATUS end = status(window);
        const mediaprobe::AudioInfo audio = mediaprobe::probeAudio(path(c.file));
        if (c.captureAudio) {
            EXPECT_TRUE(audio.ok) << audio.errors;
            // The tolerance is 48000 / 15 = 3200 samples either way, so 44800 to 51200 pass. Sound
            // arrives in blocks and need not end exactly with the last picture.
            EXPECT_NEAR(end.dwCurrentWaveSamples, 48000u, 48000u / 15) << "one second of 48 kHz sound";
            // The decoded list holds two values for every sample the status counts, hence the
            // division: 48000 counted samples need 96000 values.
            EXPECT_EQ(end.dwCurrentWaveSamples, mediaprobe::decodeSamples(path(c.file)).size() / 2);
        } else {
            EXPECT_FALSE(audio.ok) << "a sound stream in a silent recording";
            EXPECT_EQ(end.dwCurrentWaveSamples, 0u);
        }
        EXPECT_EQ(setup(window).fCaptureAudio, c.captureAudio) << "the program's word stands";
    }
}

} // namespace
} // namespace teststub

namespace teststub {
namespace {

// At namespace scope because the status callback is a plain function and cannot carry a pointer to
// the test. It outlives a single case, so it has to be emptied before each start.
std::vector<std::pair<int, std::string>> statusReports;

platform::LRESULT keepStatus(HWND, int id, const char* text)
{
    // A null text is kept as an empty string, since a std::string must not be built from a null
    // pointer.
    statusReports.emplace_back(id, text ? text : "");
    return 1;
}

} // namespace

// A recording that ends by itself is reported with its reason (the status id) and the file
// that keeps it; one that was asked to end as saved.
TEST_F(CaptureRecording, AnEndingByItselfIsSaidWithItsReason)
{
    struct Case {
        StopReason reason;
        int id;
    };
    const std::vector<Case> cases = {
        {StopReason::DiskFull, kCapStatusEndedDiskLow},
        {StopReason::FileSizeLimit, kCapStatusEndedFileSizeLimit},
        {StopReason::WriteError, kCapStatusEndedWriteError},
        {StopReason::DeviceLost, kCapStatusEndedDeviceLost},
        {StopReason::TimeLimit, kCapStatusEndedAtTimeLimit},
        {StopReason::Requested, kCapStatusRecordingSaved},
    };
    const HWND window = create();
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    capSetCallbackOnStatus(window, &keepStatus);
    // The index picks the case and its recorder alike, which holds only while every pass starts
    // exactly one recording.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(capwindow::stopReasonName(cases[i].reason));
        statusReports.clear();
        ASSERT_EQ(capCaptureSequence(window), 1);
        ASSERT_TRUE(recordingFlows(recorders.at(i)));
        // The fake is simply told the reason, so no disk has to fill up and no device has to
        // vanish; what is tested is how the window turns a reason into a status id.
        recorders[i]->stop(cases[i].reason);
        ASSERT_TRUE(waitUntilIdle(window));
        // The window can be idle before the report of the ending has arrived. Until then the last
        // entry is the one for the start, so waiting for a non-empty list alone would compare the
        // wrong report.
        ASSERT_TRUE(waitFor([] { return !statusReports.empty() && statusReports.back().first != kCapStatusRecordingStarted; }));
        EXPECT_EQ(statusReports.back().first, cases[i].id);
        EXPECT_EQ(statusReports.back().second, recorders[i]->config.path);
    }
}

} // namespace teststub
