// Hardware H.264 encoders are tried once per process and, where none works, x264 encodes with
// one log line that says why each did not.
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/h264_encoding.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <mutex>
#include <vector>

using namespace capwindow;

namespace {
std::mutex encoderLinesMutex;
std::vector<QString> encoderLines;
void keepEncoderLine(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (context.category && QLatin1String(context.category) == QLatin1String("recorder.encoder")) {
        std::lock_guard lock(encoderLinesMutex);
        encoderLines.push_back(text);
    }
}
} // namespace

// Hardware is tried once per process: two H.264 recordings, one log line. Where none works
// (this machine has none), x264 encodes and the line says why each one did not.
TEST(RecorderH264, HardwareIsTriedOnceAndFallsBackToX264WithOneLogLine)
{
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        GTEST_SKIP() << "QT_LOGGING_RULES is set for this run and would override the category's level";
    const QtMessageHandler previous = qInstallMessageHandler(keepEncoderLine);
    CompressionSettings settings;
    settings.codec = Codec::H264;
    settings.h264Hardware = true;
    for (int i = 0; i < 2; ++i) {
        EncoderSetup setup;
        Error error;
        EXPECT_TRUE(createEncoder(settings, VideoFormat{PixelFormat::YUYV, 320, 240, 40000}, 40000, &setup, &error))
            << error.text;
    }
    qInstallMessageHandler(previous);
    std::lock_guard lock(encoderLinesMutex);
    // No other test of this program records H.264, so the probe runs here.
    ASSERT_EQ(encoderLines.size(), 1u);
    const auto& hardware = probeHardwareH264();
    if (std::none_of(hardware.begin(), hardware.end(), [](const HardwareEncoder& hw) { return hw.works; })) {
        EXPECT_TRUE(encoderLines[0].contains(QLatin1String("x264 in software"))) << encoderLines[0].toStdString();
        EXPECT_TRUE(encoderLines[0].contains(QLatin1String("VAAPI"))) << encoderLines[0].toStdString();
        EXPECT_TRUE(encoderLines[0].contains(QLatin1String("V4L2 M2M"))) << encoderLines[0].toStdString();
    }
}

