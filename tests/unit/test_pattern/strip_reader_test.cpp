// The python reader of the strip (tests/support/sequence_strip.py), used by the recording
// tests on real files, against pictures painted by the pattern itself.
#include "capwindow/drivers/test_pattern_painter.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

using namespace capwindow;

TEST(StripReader, ReadsEveryStoredFrameOnceAndFlagsUnreadableOnes)
{
    // Frames numbered 0, 1, 2, 5, 6 at their own times (10 fps), as a recording that lost
    // frames 3 and 4 stores them, then a grey frame with no strip. Played at a constant
    // rate, a reader would repeat frame 2 to fill the gap.
    const int width = 160, height = 120;
    TestPatternPainter painter;
    ASSERT_TRUE(painter.prepare({PixelFormat::BGR24, width, height, 100000}, TestPatternKind::ColourBars));
    QByteArray raw;
    for (std::uint64_t sequence : {0u, 1u, 2u, 5u, 6u}) {
        std::vector<std::uint8_t> frame(painter.frameSize());
        painter.paint(frame.data(), sequence, "01:02:03.004");
        raw.append(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    }
    raw.append(QByteArray(static_cast<qsizetype>(painter.frameSize()), char(128)));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("gaps.avi");
    QProcess encode;
    encode.start("ffmpeg", {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "160x120", "-r", "10",
                            "-i", "-", "-vf", "setpts=N+2*gte(N\\,3)", "-fps_mode", "passthrough", "-c:v", "mjpeg",
                            "-q:v", "8", file});
    ASSERT_TRUE(encode.waitForStarted());
    encode.write(raw);
    encode.closeWriteChannel();
    ASSERT_TRUE(encode.waitForFinished(60000));
    ASSERT_EQ(encode.exitCode(), 0) << encode.readAllStandardError().toStdString();

    QProcess read;
    read.start("python3", {RECORDER_TEST_SUPPORT_DIR "/sequence_strip.py", file});
    ASSERT_TRUE(read.waitForFinished(60000));
    ASSERT_EQ(read.exitCode(), 0) << read.readAllStandardError().toStdString();
    EXPECT_EQ(read.readAllStandardOutput().trimmed().toStdString(), file.toStdString() + " 0 1 2 5 6 ?");
}
