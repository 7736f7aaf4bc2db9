// Pictures up to 3840x2160: the test pattern offers them, the preview shrinks them to what the
// window shows, a recording holds every frame at full size, and the window closes at once
// while such a preview runs.
#include "support/capture_window_fixture.h"
#include "support/media_probe.h"

#include <QImage>

namespace teststub {
namespace {

using namespace mediaprobe;

// The capture window made at the picture's size, as the format command makes it, inside the
// fixture's 900x700 parent: most of it is cut off.
// A colour bar where the shrunk picture's upper middle lies.
bool pictureShown(QWidget* widget)
{
    return QColor(widget->grab(QRect(0, 0, 1000, 700)).toImage().pixel(450, 100)) != QColor(Qt::black);
}

class BigPicture : public CaptureWindowFixture {
protected:
    HWND openFourK(std::uint32_t intervalUs)
    {
        const HWND window = create(3840, 2160);
        EXPECT_EQ(capDriverConnect(window, 1), 1);
        formatAnswer = capwindow::VideoFormat{capwindow::PixelFormat::BGR24, 3840, 2160, intervalUs};
        EXPECT_EQ(capDlgVideoFormat(window), 1);
        EXPECT_EQ(capPreviewRate(window, 20), 1);
        EXPECT_EQ(capPreview(window, 1), 1);
        return window;
    }
};

TEST_F(BigPicture, PreviewShrinksAFourKPictureToWhatTheWindowShows)
{
    const HWND window = openFourK(100000);
    EXPECT_EQ(status(window).uiImageWidth, 3840u);
    QWidget* widget = platform::widgetOf(window);
    // 3840x2160 in the 900x700 that can be seen: 900x506 from the corner.
    ASSERT_TRUE(waitFor([widget] { return pictureShown(widget); }));
    const QImage shot = widget->grab(QRect(0, 0, 1000, 700)).toImage();
    EXPECT_EQ(QColor(shot.pixel(450, 600)), QColor(Qt::black)) << "below the picture";
    EXPECT_EQ(QColor(shot.pixel(950, 100)), QColor(Qt::black)) << "right of the picture";
    EXPECT_NE(QColor(shot.pixel(890, 100)), QColor(Qt::black)) << "the last colour bar, shrunk into view";
}

// The window goes while frames of 25 MB are being converted: the worker stops after the
// picture in hand and the device is given back.
TEST_F(BigPicture, WindowClosesWhileAFourKPreviewRuns)
{
    const HWND window = openFourK(33333);
    QWidget* widget = platform::widgetOf(window);
    ASSERT_TRUE(waitFor([widget] { return pictureShown(widget); }));
    delete widget;
    EXPECT_EQ(platform::widgetOf(window), nullptr);
    EXPECT_FALSE(hub->isStreaming("test-pattern"));
}

TEST_F(BigPicture, RecordsFourKFromTheTestPattern)
{
    useRealRecorder = true;
    const HWND window = openFourK(200000); // 5 frames per second
    changeSetup(window, [](CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 200000;
        p.fCaptureAudio = 0;
    });
    const std::string file = path("four-k.avi");
    ASSERT_EQ(capFileSetCaptureFile(window, file.c_str()), 1);
    ASSERT_EQ(capCaptureSequence(window), 1);
    ASSERT_TRUE(waitFor([&] { return status(window).dwCurrentVideoFrame >= 6; }, 30000));
    ASSERT_EQ(capCaptureStop(window), 1);
    ASSERT_TRUE(waitUntilIdle(window, 30000));
    const CAPSTATUS end = status(window);

    const StreamInfo info = probe(file);
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_EQ(info.codec, "mjpeg");
    EXPECT_EQ(info.width, 3840);
    EXPECT_EQ(info.height, 2160);
    EXPECT_EQ(info.frames, static_cast<long long>(end.dwCurrentVideoFrame));
    // The frames hold the pattern's numbers in order, at full size.
    const auto frames = decodeRgb(file, 3840, 2160);
    ASSERT_FALSE(frames.empty());
    long previous = -1;
    for (const auto& rgb : frames) {
        const auto number = capwindow::decodeSequenceStrip(rgb.data(), 3840, 2160, 3840 * 3);
        ASSERT_TRUE(number);
        EXPECT_GE(long(*number), previous); // an empty chunk for a dropped frame repeats the one before
        previous = long(*number);
    }
}

} // namespace
} // namespace teststub
