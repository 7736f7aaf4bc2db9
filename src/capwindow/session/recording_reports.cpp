/*
 * Turns a recording's configuration and its result into log lines and a status id. The session
 * builds the start line before the recorder runs and logs it once the file is created, so it shows
 * the path asked for, while the end line gets the name the file was given, if there is one. The
 * functions share no state and work from their arguments alone, which lets the recorder's thread
 * log the ending without touching the session.
 */
#include "capwindow/session/recording_reports.h"

#include "capture/capture_messages.h"
#include "capwindow/media/log.h"

namespace capwindow {

QString recordingStartLine(const RecorderConfig& config)
{
    const std::optional<std::uint32_t>& limit = config.timeLimitSeconds;
    const CompressionSettings& c = config.compression;
    // The camera's frames are stored as they came: nothing is drawn into them.
    const QString timestamp = !c.timestamp ? QString()
                              : copiesFrames(c.codec) ? QStringLiteral(", date and time unavailable (frames copied)")
                                                      : QStringLiteral(", date and time in the picture");
    // The rate is derived from the frame period in microseconds: 33333 gives 30.00 fps, 66667
    // gives 15.00.
    return QStringLiteral("recording started: file \"%1\", codec %2, %3, %4 fps in the file%5%6")
        .arg(QString::fromStdString(config.path), QString::fromLatin1(codecName(c.codec)), describeFormat(config.input))
        .arg(1e6 / config.microSecPerFrame, 0, 'f', 2)
        .arg(limit ? QStringLiteral(", limit %1 s").arg(*limit) : QString(), timestamp);
}

void logRecordingEnd(const std::string& file, const RecorderResult& result)
{
    // A recorder error makes the line a warning even when the reason itself is an ordinary one,
    // such as a stop the user asked for.
    const bool fault = result.error.failed() || result.reason == StopReason::DiskFull ||
                       result.reason == StopReason::FileSizeLimit || result.reason == StopReason::WriteError ||
                       result.reason == StopReason::DeviceLost;
    const QString line = QStringLiteral("recording ended: file \"%1\", %2 frames, %3 dropped, %4 ms, reason %5%6")
                             .arg(QString::fromStdString(file))
                             .arg(result.stats.framesWritten)
                             .arg(result.stats.framesDropped)
                             .arg(result.stats.elapsedMs)
                             .arg(QString::fromLatin1(stopReasonName(result.reason)))
                             .arg(result.error.text.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(result.error.text)));
    // Without noquote() the whole line would be put in quotes and those around the file name
    // escaped.
    if (fault)
        qCWarning(lcCapture).noquote() << line;
    else
        qCInfo(lcCapture).noquote() << line;
    // Said whatever the log's level: the file has holes that a faster setting would avoid.
    if (result.stats.framesBehind > 0)
        qCWarning(lcCapture).noquote() << QStringLiteral("recording could not keep up: %1 of %2 frames of \"%3\" left out "
                                                         "(a faster H.264 step in 設定壓縮, a smaller picture or a lower rate keeps them)")
                                              .arg(result.stats.framesBehind)
                                              .arg(result.stats.framesWritten)
                                              .arg(QString::fromStdString(file));
}

int statusIdOfEnding(StopReason reason)
{
    // There is no default, so a compiler that checks enum switches can point out a new reason not
    // handled here; until it is, it would be reported as saved.
    switch (reason) {
    case StopReason::TimeLimit: return capture::kCapStatusEndedAtTimeLimit;
    case StopReason::DiskFull: return capture::kCapStatusEndedDiskLow;
    case StopReason::WriteError: return capture::kCapStatusEndedWriteError;
    case StopReason::FileSizeLimit: return capture::kCapStatusEndedFileSizeLimit;
    case StopReason::DeviceLost: return capture::kCapStatusEndedDeviceLost;
    case StopReason::Requested:
    case StopReason::AbortKey:
    case StopReason::AbortMouse:
    case StopReason::Destroyed: break;
    }
    return capture::kCapStatusRecordingSaved;
}

} // namespace capwindow
