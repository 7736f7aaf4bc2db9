// The capture window's messages: connection, preview, status, setup, files, dialogs.
#include "support/capture_window_fixture.h"

#include "capwindow/capture_defaults.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <cstring>
#include <fstream>
#include <unistd.h>

namespace teststub {
namespace {

using CaptureWindow = CaptureWindowFixture;

// Reads the frame number back out of what the widget really painted, so a test can tell one frame
// from the next. The decoder is given 320 by 240 pixels from the top left corner, even where the
// widget is taller. It gets the image's own bytesPerLine because QImage pads rows to a multiple of
// four bytes. The result is empty while no strip can be decoded, for example before the first
// frame is painted.
std::optional<std::uint32_t> stripOf(QWidget* widget)
{
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_BGR888);
    return capwindow::decodeSequenceStrip(shot.constBits(), 320, 240, int(shot.bytesPerLine()));
}

TEST_F(CaptureWindow, WithoutADriverOnlyTheWindowsOwnStateAnswers)
{
    const HWND window = create();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(capDriverConnect(window, 2), 0) << "no third device";
    EXPECT_EQ(capDriverConnect(window, 0xFFFF), 0);
    EXPECT_EQ(capDriverDisconnect(window), 0);
    EXPECT_EQ(capDlgVideoSource(window), 0);
    EXPECT_EQ(capDlgVideoCompression(window), 0);
    EXPECT_EQ(capPreview(window, 1), 0);
    // The one call in this group that returns 1: a preview rate is accepted with no device
    // connected, while preview itself is refused.
    EXPECT_EQ(capPreviewRate(window, 100), 1);
    EXPECT_EQ(capCaptureSequence(window), 0);
    EXPECT_EQ(capCaptureStop(window), 0);
    // A return value of 0 would not show whether a dialog had opened first. The three counters
    // summed to 0 show that none did.
    EXPECT_EQ(formatDialogs + compressionDialogs + sourceDialogs, 0);
    EXPECT_TRUE(recorders.empty());

    CAPSTATUS s = status(window);
    EXPECT_EQ(s.uiImageWidth, 0u);
    EXPECT_EQ(s.fLiveWindow, 0u);
    EXPECT_EQ(s.fCapturingNow, 0u);
    CAPTUREPARMS p = setup(window);
    EXPECT_EQ(capCaptureSetSetup(window, &p, kCaptureParmsSize), 1);
    EXPECT_EQ(capFileSetCaptureFile(window, path("x.avi").c_str()), 1);
    // A null record or a size of 0 is refused for status and setup alike. A short but non-zero
    // size is a different case and is accepted, as SetupKeepsAllBytesAndStartsWithTheDefaults
    // checks with 8 bytes.
    EXPECT_EQ(capGetStatus(window, nullptr, kCapStatusSize), 0);
    EXPECT_EQ(capGetStatus(window, &s, 0), 0);
    EXPECT_EQ(capCaptureGetSetup(window, nullptr, kCaptureParmsSize), 0);
    EXPECT_EQ(capCaptureSetSetup(window, &p, 0), 0);
    EXPECT_EQ(capFileSetCaptureFile(window, nullptr), 0);
}

TEST_F(CaptureWindow, ConnectedWindowPreviewsAndReportsTheDevice)
{
    const HWND window = openDevice(0);
    CAPSTATUS s = status(window);
    EXPECT_EQ(s.uiImageWidth, 320u);
    EXPECT_EQ(s.uiImageHeight, 240u);
    EXPECT_EQ(s.fLiveWindow, 1u);
    EXPECT_EQ(s.fCapturingNow, 0u);
    EXPECT_EQ(s.wNumVideoAllocated, 10u) << "the default wNumVideoRequested";
    EXPECT_TRUE(hub->isStreaming("stub"));
    // The 10 in the status must also be what the driver was started with, so the requested buffer
    // count is followed down to the device.
    EXPECT_EQ(stub->lastBuffers, 10);

    // Preview off gives the stream back; on takes it again.
    EXPECT_EQ(capPreview(window, 0), 1);
    EXPECT_EQ(status(window).fLiveWindow, 0u);
    EXPECT_FALSE(hub->isStreaming("stub"));
    EXPECT_EQ(capPreview(window, 1), 1);
    EXPECT_TRUE(hub->isStreaming("stub"));

    // Connecting again (another index) lets go of the first device.
    EXPECT_EQ(capDriverConnect(window, 1), 1);
    // Index 1 is the test pattern. The stub's only connection was this window's, so moving away
    // must also close the stub once, without an explicit disconnect.
    EXPECT_EQ(hub->connectionCount("stub"), 0);
    EXPECT_EQ(stub->closes, 1);
    EXPECT_EQ(capDriverDisconnect(window), 1);
    EXPECT_EQ(hub->connectionCount("test-pattern"), 0);
    EXPECT_EQ(status(window).fLiveWindow, 0u);
    EXPECT_EQ(status(window).uiImageWidth, 320u) << "the last known size stays for the format command";
}

TEST_F(CaptureWindow, BusyDeviceDoesNotConnect)
{
    stub->busy = true;
    const HWND window = create();
    EXPECT_EQ(capDriverConnect(window, 0), 0);
    // The refused connect must leave the window unconnected, so preview has nothing to start. The
    // same window can then connect as soon as the device is free, which shows that the failure
    // left nothing behind.
    EXPECT_EQ(capPreview(window, 1), 0);
    stub->busy = false;
    EXPECT_EQ(capDriverConnect(window, 0), 1);
}

TEST_F(CaptureWindow, PreviewPaintsTheNewestTestPatternFrame)
{
    const HWND window = openDevice(1);
    QWidget* widget = platform::widgetOf(window);
    std::optional<std::uint32_t> first;
    // Grabs taken before the first painted frame hold no strip, hence the polling. This is an
    // ASSERT because the next wait dereferences first.
    ASSERT_TRUE(waitFor([&] { return (first = stripOf(widget)).has_value(); }));
    std::optional<std::uint32_t> later;
    EXPECT_TRUE(waitFor([&] {
        later = stripOf(widget);
        return later && *later > *first;
    })) << "the picture keeps moving";

    // The picture is drawn at its own size from the corner: below it, the window is black.
    const QImage shot = widget->grab().toImage();
    // With CAPTURE_WINDOW_SHOTS set to an existing folder, the grabbed window is kept there for a
    // person to look at. The result of save is ignored, so a failed save does not fail the test.
    if (!qEnvironmentVariableIsEmpty("CAPTURE_WINDOW_SHOTS"))
        shot.save(qEnvironmentVariable("CAPTURE_WINDOW_SHOTS") + "/preview.png");
    // The window is 320 by 280 and the picture 320 by 240, which leaves rows 240 to 279 uncovered.
    // The point (160, 270) lies in that band and must be black, while (250, 40) lies inside the
    // picture.
    EXPECT_EQ(shot.size(), QSize(320, 280));
    EXPECT_EQ(QColor(shot.pixel(160, 270)), QColor(Qt::black));
    EXPECT_NE(QColor(shot.pixel(250, 40)), QColor(Qt::black)); // a colour bar
}

TEST_F(CaptureWindow, TwoWindowsShareOneDevice)
{
    const HWND first = openDevice(1);
    const HWND second = openDevice(1);
    // The count is of connections, not of device openings: two windows on one device give 2.
    EXPECT_EQ(hub->connectionCount("test-pattern"), 2);
    QWidget* a = platform::widgetOf(first);
    QWidget* b = platform::widgetOf(second);
    EXPECT_TRUE(waitFor([&] { return stripOf(a) && stripOf(b); }));

    EXPECT_EQ(capDriverDisconnect(first), 1);
    EXPECT_TRUE(hub->isStreaming("test-pattern"));
    // Taken after the first window has left, so a higher number later proves that frames still
    // reach the second window, and not just that an old picture stayed on it.
    std::optional<std::uint32_t> before = stripOf(b);
    ASSERT_TRUE(before);
    EXPECT_TRUE(waitFor([&] {
        auto now = stripOf(b);
        return now && *now > *before;
    }));
    EXPECT_EQ(capDriverDisconnect(second), 1);
    // The stream stops with its last user. One disconnect earlier it still had to run.
    EXPECT_FALSE(hub->isStreaming("test-pattern"));
    EXPECT_EQ(hub->connectionCount("test-pattern"), 0);

    // After both let go, a new window connects afresh.
    EXPECT_EQ(capDriverConnect(create(), 1), 1);
}

TEST_F(CaptureWindow, DestroyingTheParentDisconnects)
{
    // The handles are not kept, because the windows are reached through their parent: destroying
    // it must destroy both and drop their connections. Two connections but one close shows that
    // the device is closed when the last one goes.
    openDevice(0);
    openDevice(0);
    EXPECT_EQ(hub->connectionCount("stub"), 2);
    parent.reset();
    EXPECT_EQ(hub->connectionCount("stub"), 0);
    EXPECT_EQ(stub->closes, 1);
}

TEST_F(CaptureWindow, SetupKeepsAllBytesAndStartsWithTheDefaults)
{
    const HWND window = create();
    const CAPTUREPARMS defaults = setup(window);
    // 66667 microseconds per frame is 15 frames per second.
    EXPECT_EQ(defaults.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(defaults.vKeyAbort, 27u);
    EXPECT_EQ(defaults.fYield, 1u);
    EXPECT_EQ(defaults.wNumVideoRequested, 10u);
    EXPECT_EQ(defaults.fLimitEnabled, 0u);
    EXPECT_EQ(defaults.fMakeUserHitOKToCapture, 0u);
    EXPECT_EQ(defaults.fAbortLeftMouse | defaults.fAbortRightMouse, 0u);

    // Gives each byte a value that tells its place: byte 0 is 1, byte 1 is 8, byte 36 is 253, and
    // byte 37 wraps from 260 to 4. As 7 is odd, no value repeats within 256 bytes, so a moved,
    // swapped or cleared byte shows up in the comparison.
    unsigned char bytes[kCaptureParmsSize];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    CAPTUREPARMS sent;
    // The fields now hold values that make no sense as settings. The window must still give them
    // back bit for bit, without correcting or dropping those it does not use.
    std::memcpy(&sent, bytes, sizeof sent);
    EXPECT_EQ(capCaptureSetSetup(window, &sent, kCaptureParmsSize), 1);
    CAPTUREPARMS back = setup(window);
    EXPECT_EQ(std::memcmp(&back, bytes, sizeof bytes), 0);

    // A shorter record touches only its own bytes, both ways.
    CAPTUREPARMS shortSet = defaults;
    // Sends the first 8 bytes of the defaults over the stored pattern. The frame time returns to
    // 66667, and from byte 8 on the pattern must still stand.
    EXPECT_EQ(capCaptureSetSetup(window, &shortSet, 8), 1);
    back = setup(window);
    EXPECT_EQ(back.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(&back) + 8, bytes + 8, sizeof bytes - 8), 0);

    CAPSTATUS s;
    // The fill makes untouched bytes recognisable. After an 8-byte read uiImageWidth has been
    // written as 0, while fLiveWindow lies beyond the 8 bytes and keeps 0xABABABAB.
    std::memset(&s, 0xAB, sizeof s);
    EXPECT_EQ(capGetStatus(window, &s, 8), 1);
    EXPECT_EQ(s.uiImageWidth, 0u);
    EXPECT_EQ(s.fLiveWindow, 0xABABABABu) << "nothing written past the size given";
}

TEST_F(CaptureWindow, ARateSentIsTheDevicesForWindowsMadeLaterAndAWindowsOwnSetupHolds)
{
    const HWND first = openDevice(0);
    // The window is connected, so the new rate of 40000 microseconds, 25 frames per second, is
    // also kept for the device and not just for this window.
    changeSetup(first, [](CAPTUREPARMS& p) { p.dwRequestMicroSecPerFrame = 40000; });
    const HWND later = create();
    ASSERT_EQ(capDriverConnect(later, 0), 1);
    EXPECT_EQ(setup(later).dwRequestMicroSecPerFrame, 40000u) << "a new window starts with the device's rate";
    EXPECT_EQ(setup(create()).dwRequestMicroSecPerFrame, 66667u) << "the default until a device is connected";

    // Now the other window sends 50000 through the same device. When the first one connects again
    // it must still report 40000: a setup sent to a window outranks the rate remembered for the
    // device.
    changeSetup(later, [](CAPTUREPARMS& p) { p.dwRequestMicroSecPerFrame = 50000; });
    ASSERT_EQ(capDriverConnect(first, 0), 1);
    EXPECT_EQ(setup(first).dwRequestMicroSecPerFrame, 40000u) << "the setup the program sent this window holds";
}

TEST_F(CaptureWindow, CaptureFileNameIsAcceptedOnlyWhereAFileCanBeWritten)
{
    const HWND window = create();
    ASSERT_TRUE(QDir(QString::fromStdString(temp.path().toStdString())).mkdir("folder"));
    { std::ofstream(path("existing.avi")) << "x"; }
    // With ".avi" the name is 254 bytes, within the 255 that common Linux file systems allow for
    // one part of a path. With "xxxxxxx.avi" it is 261 and must be refused.
    const std::string longLeaf(250, 'n');
    std::string deep = temp.path().toStdString();
    for (int i = 0; i < 12; ++i) // a path far beyond 128 bytes, every part within the limits
        deep += "/" + std::string(40, char('a' + i));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(deep)));

    struct Case {
        std::string name;
        platform::LRESULT expected;
    };
    // The refused names cover a missing folder, names that lead to a folder instead of a file
    // ("folder", "folder/" and "folder/.."), an empty name and a part that is too long. The deep
    // path is accepted, since its total length alone is no reason to refuse it.
    const Case cases[] = {
        {path("new.avi"), 1},
        {path("existing.avi"), 1},
        {path("no-such-folder/new.avi"), 0},
        {path("folder"), 0},
        {path("folder") + "/", 0},
        {path("folder/..") , 0},
        {"", 0},
        {path((longLeaf + ".avi").c_str()), 1},
        {path((longLeaf + "xxxxxxx.avi").c_str()), 0},
        {deep + "/segment.avi", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capFileSetCaptureFile(window, c.name.c_str()), c.expected) << c.name;
    // Accepting a name must not create the file, although the check has to find out whether it
    // could be written.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("new.avi")))) << "nothing is written yet";
}

// Root may write anywhere, so a test run as root checks the folders as the user nobody: the
// real ids change too (the check uses access()), and the saved ones bring root back.
class RunAsNobody {
public:
    // Does nothing unless the process runs as root. The group goes first, because without user id
    // 0 the process could no longer change it. The third argument keeps 0 as the saved id, which
    // is what lets restore() return. If the group changes but the user does not, restore() undoes
    // the half-made change.
    RunAsNobody()
    {
        if (::geteuid() != 0)
            return;
        dropped_ = ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
        if (!dropped_)
            restore();
    }
    ~RunAsNobody()
    {
        if (dropped_)
            restore();
    }
    // Not copyable, because the destructor of a copy would bring root back while the first object
    // is still in use.
    RunAsNobody(const RunAsNobody&) = delete;
    RunAsNobody& operator=(const RunAsNobody&) = delete;
    // True when the process is still root. For a test started by an ordinary user it is false
    // although nothing was dropped, which is right: that user is already bound by the folder
    // modes.
    bool failed() const { return ::geteuid() == 0; }

private:
    // Works in the reverse order of the constructor: user id 0 comes back first, by way of the
    // saved id, and with it the right to set the group ids.
    static void restore()
    {
        [[maybe_unused]] const int uid = ::setresuid(0, 0, 0);
        [[maybe_unused]] const int gid = ::setresgid(0, 0, 0);
    }
    bool dropped_ = false;
};

TEST_F(CaptureWindow, UnwritableFolderIsRefused)
{
    const HWND window = create();
    // Read and pass for everyone, write for no one. The temporary folder adds write for its owner
    // and stays passable, so nobody can reach both subfolders. "locked" stays at this mode and
    // "open" adds write for all, so the write right is what decides between the two results.
    const auto all = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(temp.path(), all | QFile::WriteOwner);
    ASSERT_TRUE(QDir(temp.path()).mkdir("locked"));
    QFile::setPermissions(temp.filePath("locked"), all);
    ASSERT_TRUE(QDir(temp.path()).mkdir("open"));
    QFile::setPermissions(temp.filePath("open"), all | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);

    // Made after the folders and their modes, which need the owner's rights. It ends with the test
    // body, so the ids are back before the fixture is torn down.
    const RunAsNobody nobody;
    ASSERT_FALSE(nobody.failed()) << "could not change to the user nobody";
    EXPECT_EQ(capFileSetCaptureFile(window, path("locked/a.avi").c_str()), 0);
    EXPECT_EQ(capFileSetCaptureFile(window, path("open/a.avi").c_str()), 1) << "a writable folder is taken";
}

TEST_F(CaptureWindow, TheFormatDialogChoosesTheCameraThatDriverZeroReachesForTheRun)
{
    // Unconnected (as when the first camera is busy in another program): the dialog offers
    // the cameras only, and a cancel leaves the window as it was.
    const HWND window = create();
    // Returns 1 even though no driver is connected and the user cancels, unlike the source and
    // compression dialogs, which return 0 without a driver.
    EXPECT_EQ(capDlgVideoFormat(window), 1);
    EXPECT_EQ(formatDialogs, 1);
    // An ASSERT, as the next line reads the second entry.
    ASSERT_EQ(offeredCameras.cameras.size(), 2u);
    EXPECT_EQ(offeredCameras.cameras[1].key, "test-pattern");
    EXPECT_EQ(offeredCameras.current, "");
    EXPECT_TRUE(offeredFormats.empty());
    EXPECT_EQ(capDriverDisconnect(window), 0) << "still unconnected";

    // Choosing connects the window to the chosen camera, with its size in the status.
    cameraAnswer = "test-pattern";
    EXPECT_EQ(capDlgVideoFormat(window), 1);
    EXPECT_EQ(hub->connectionCount("test-pattern"), 1);
    EXPECT_EQ(status(window).uiImageWidth, 320u);
    const HWND other = create();
    ASSERT_EQ(capDriverConnect(other, 0), 1);
    EXPECT_EQ(hub->connectionCount("test-pattern"), 2) << "driver 0 is the chosen camera";
    // With the pattern chosen, the order for connecting is pattern, then stub. Driver 1 is
    // therefore the stub, and this window leaves the pattern to join it.
    ASSERT_EQ(capDriverConnect(other, 1), 1);
    EXPECT_EQ(hub->connectionCount("stub"), 1) << "the others follow in list order";

    // A previewing window moves to the newly chosen camera and keeps previewing.
    EXPECT_EQ(capPreview(window, 1), 1);
    cameraAnswer = "stub";
    EXPECT_EQ(capDlgVideoFormat(window), 1);
    EXPECT_EQ(offeredCameras.current, "test-pattern");
    // The pattern loses its one remaining connection. The stub goes from 1 to 2, since the other
    // window is already on it.
    EXPECT_EQ(hub->connectionCount("test-pattern"), 0);
    EXPECT_EQ(hub->connectionCount("stub"), 2);
    EXPECT_TRUE(waitFor([&] { return hub->isStreaming("stub"); }));
    EXPECT_EQ(status(window).fLiveWindow, 1u);
}

TEST_F(CaptureWindow, DialogsShowForAConnectedDriverAndTheirChoicesStayWithIt)
{
    const HWND window = openDevice(0);
    const HWND sharing = openDevice(0);
    formatAnswer = capwindow::VideoFormat{capwindow::PixelFormat::BGR24, 640, 480, 0};
    EXPECT_EQ(capDlgVideoFormat(window), 1);
    EXPECT_EQ(formatDialogs, 1);
    EXPECT_EQ(offeredFormats.size(), 2u);
    CAPSTATUS s = status(window);
    EXPECT_EQ(s.uiImageWidth, 640u);
    EXPECT_EQ(s.uiImageHeight, 480u);
    EXPECT_EQ(status(sharing).uiImageWidth, 640u) << "a window sharing the device sees the change";
    // Takes the second window out of the picture, so a running stream can only be there for the
    // window that changed the format.
    capDriverDisconnect(sharing);
    EXPECT_TRUE(hub->isStreaming("stub")) << "the stream restarts in the new format";

    formatAnswer.reset(); // cancelled: nothing changes
    EXPECT_EQ(capDlgVideoFormat(window), 1);
    EXPECT_EQ(status(window).uiImageWidth, 640u);

    compressionAnswer = capwindow::CompressionSettings{capwindow::Codec::Ffv1, 50, 30};
    // The dialog call returns 1 for a cancel too, so the choice of Ffv1 is proved further down, by
    // what the next dialog is shown.
    EXPECT_EQ(capDlgVideoCompression(window), 1);
    EXPECT_EQ(capDlgVideoSource(window), 1);
    EXPECT_EQ(sourceDriverName, "stub");

    // As the format command does: disconnect, make a new window, connect it.
    capDriverDisconnect(window);
    // Both earlier windows have let go, so the size and the compression can reach this one only
    // through what is kept with the device.
    const HWND next = create(640, 480);
    ASSERT_EQ(capDriverConnect(next, 0), 1);
    EXPECT_EQ(status(next).uiImageWidth, 640u);
    // A cancelled answer, so the codec checked below is the one the dialog was opened with and not
    // a new choice.
    compressionAnswer.reset();
    EXPECT_EQ(capDlgVideoCompression(next), 1);
    EXPECT_EQ(shownCompression.codec, capwindow::Codec::Ffv1);
}

} // namespace
} // namespace teststub
