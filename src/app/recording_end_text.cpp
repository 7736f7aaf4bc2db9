/*
 * Turns the id of a capture status report into the line shown to the user: the reason first, when
 * there is one to tell, then the file.
 */
#include "recording_end_text.h"

#include "capture/capture_messages.h"

namespace app {

QString recordingEndText(int statusId, const QString& file, bool segment)
{
    const QString saved = QStringLiteral("已儲存：") + file;
    switch (statusId) {
    case capture::kCapStatusRecordingSaved:
        return saved;
    case capture::kCapStatusEndedAtTimeLimit:
        // Only this ending depends on `segment`; a segment cut short by a full disk or a lost
        // device still gets its reason.
        return segment ? saved : QStringLiteral("已達時間限制，") + saved;
    case capture::kCapStatusEndedDiskLow:
        return QStringLiteral("磁碟空間低於保留量，提早結束，") + saved;
    case capture::kCapStatusEndedWriteError:
        return QStringLiteral("寫入失敗，提早結束，") + saved;
    case capture::kCapStatusEndedFileSizeLimit:
        return QStringLiteral("檔案已達大小上限，提早結束，") + saved;
    case capture::kCapStatusEndedDeviceLost:
        return QStringLiteral("裝置中斷，提早結束，") + saved;
    default:
        return {};
    }
}

} // namespace app
