/*
 * Maps the codec names of the command line to compression settings, and lists the same names with
 * what works on this computer. Both functions walk kCodecs, so its order is the order of the
 * printed list.
 */
#include "encoding_choice.h"

#include "capwindow/recording/encoder.h"
#include "capwindow/recording/h264_encoding.h"

#include <QStringList>

namespace startup {
namespace {

struct NamedCodec {
    const char* name;
    capwindow::Codec codec;
    const char* description;
};

constexpr NamedCodec kCodecs[] = {
    {"mjpeg", capwindow::Codec::Mjpeg, "Motion JPEG（每張畫面獨立壓縮）"},
    {"h264", capwindow::Codec::H264, "H.264（檔案最小，適合長時間監視）"},
    {"mpeg4", capwindow::Codec::Mpeg4, "MPEG-4 Part 2"},
    {"ffv1", capwindow::Codec::Ffv1, "FFV1（無失真）"},
    {"raw", capwindow::Codec::Uncompressed, "未壓縮（24 位元 RGB）"},
    {"copy", capwindow::Codec::MjpegCopy, "保留攝影機的 JPEG 或 H.264 畫面（攝影機送出其他格式時用 Motion JPEG）"},
};

} // namespace

capwindow::CompressionSettings startingCompression(const app::EncodingOptions& options)
{
    capwindow::CompressionSettings settings;
    for (const NamedCodec& named : kCodecs) {
        // "copy" and a name not in the table leave codec and codecChosen at their defaults; "h264"
        // sets Codec::H264 and marks it chosen.
        if (options.codec == QLatin1String(named.name) && options.codec != QLatin1String("copy")) {
            settings.codec = named.codec;
            settings.codecChosen = true; // kept whatever the camera sends
        }
    }
    // Zero or less keeps the default quality.
    if (options.quality > 0)
        settings.quality = options.quality;
    settings.timestamp = options.timestamp;
    return settings;
}

QString codecListText()
{
    QString text;
    for (const NamedCodec& named : kCodecs) {
        const bool works = capwindow::codecAvailable(named.codec);
        // The descriptions hold Chinese text and need UTF-8 decoding; the names are plain ASCII.
        // One arg call fills all three places, so a percent sign in a value isn't taken for a
        // place marker.
        text += QStringLiteral("%1\t%2%3\n")
                    .arg(QLatin1String(named.name), QString::fromUtf8(named.description),
                         works ? QString() : QStringLiteral("：這台電腦不能用"));
        if (named.codec != capwindow::Codec::H264)
            continue;
        // Probed just for the H.264 row, whose encoders follow it as indented lines.
        for (const capwindow::HardwareEncoder& hw : capwindow::probeHardwareH264())
            text += QStringLiteral("\t  硬體編碼 %1：%2\n")
                        .arg(QString::fromStdString(hw.label),
                             hw.works ? QStringLiteral("可用") : QStringLiteral("不可用（%1）").arg(QString::fromStdString(hw.why)));
        text += QStringLiteral("\t  軟體編碼 x264：%1\n")
                    .arg(capwindow::x264Available() ? QStringLiteral("可用") : QStringLiteral("不可用"));
    }
    return text;
}

} // namespace startup
