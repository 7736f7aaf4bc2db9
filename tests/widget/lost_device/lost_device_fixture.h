#pragma once
// The whole program around a camera that can be unplugged: the main window, the real
// capture window class, the device hub with the real V4L2 driver on the fake device, the
// real recorder writing AVI files into a temporary folder, and a sound server of the test's
// own whose input the camera is paired with, so that every recording holds sound too. The UI thread only ever
// waits in an event loop, as the program's own does, so a stall anywhere shows in the
// event loop watch.
#include "avi_check.h"
#include "support/event_loop_watch.h"
#include "numbered_camera.h"
#include "recording_journal.h"

#include "support/private_sound_server.h"

#include "unit1.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lostdevice {

inline constexpr int kWaitMs = 15000; // generous: the machine may be busy

// Runs an event loop until the condition holds; false after timeoutMs.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs);
// Runs an event loop for a while.
void keepRunning(int ms);

class LostDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Button1, as a user opens the device; returns once frames reach the program.
    void openDevice();

    QString statusText() const;
    bool capturingNow() const;
    std::uint32_t currentFrame() const;

    std::string folderPath(const char* name) const;
    // The .avi files in a folder, by name.
    std::vector<std::string> aviFiles(const std::string& folder) const;

    // The numbers the tap saw in [from, to) of its frames.
    std::vector<long> tapped(std::size_t from, std::size_t to) const;

    template <class T>
    T* control(const char* name) const
    {
        T* found = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QTemporaryDir temp;
    testsupport::PrivateSoundServer sound{48000, 2}; // before the window: it finds the server when it opens
    NumberedCamera camera;
    std::shared_ptr<RecordingJournal> journal = std::make_shared<RecordingJournal>();
    std::shared_ptr<capwindow::DeviceHub> hub;
    std::unique_ptr<TForm1> form;
    std::shared_ptr<StreamTap> tap = std::make_shared<StreamTap>();
    std::unique_ptr<capwindow::DeviceConnection> tapConnection;
    testsupport::EventLoopWatch loopWatch;
};

// Checks of what a recording holds, against the frames that were delivered.
// Every number reads, each is greater than the one before (a repeat stands for a frame
// the recorder counted lost); gives the numbers without repeats.
std::vector<long> distinctRising(const FileReading& reading);
// How many of the delivered frames came after the one numbered `last` (all of them when
// it is not among them).
std::size_t framesDeliveredAfter(const std::vector<long>& delivered, long last);
// The file holds the frames the recorder counted: every slot it wrote, less the empty
// ones it wrote for frames it lost (which a reader skips); both readers find as many. Its
// sound is as long as its picture within a frame, however the recording ended.
void expectStoredFrames(const FileReading& reading, const capwindow::RecorderStats& stats);

} // namespace lostdevice
