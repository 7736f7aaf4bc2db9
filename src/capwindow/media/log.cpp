#include "capwindow/media/log.h"

Q_LOGGING_CATEGORY(lcDevice, "recorder.device", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCapture, "recorder.capture", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAvi, "recorder.avi", QtWarningMsg)
Q_LOGGING_CATEGORY(lcV4l2, "recorder.v4l2", QtWarningMsg)
// Which H.264 encoder this machine uses is said once, so it is on by default.
Q_LOGGING_CATEGORY(lcEncoder, "recorder.encoder", QtInfoMsg)

namespace capwindow {

QString describeFormat(const VideoFormat& format)
{
    const double fps = format.frameIntervalUs ? 1e6 / format.frameIntervalUs : 0.0;
    return QStringLiteral("%1 %2x%3 %4 fps")
        .arg(QString::fromLatin1(pixelFormatName(format.format)))
        .arg(format.width)
        .arg(format.height)
        .arg(fps, 0, 'f', 2);
}

} // namespace capwindow
