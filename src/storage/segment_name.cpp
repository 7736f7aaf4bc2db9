/*
 * Builds a segment's full path from folder text and a time of day, and probes numbered variants
 * until one is free. Only monitoringFolderFromText expands "~", so the text must pass through it
 * before it reaches the name functions. segmentClock gives the time, from the system or from a
 * replacement held in one shared static that ScopedSegmentClock swaps.
 */
#include "storage/segment_name.h"

#include "platform/file_names.h"

#include <sys/stat.h>

#include <utility>

namespace storage {
namespace {

const QString kExtension = QStringLiteral(".avi");

std::function<QTime()>& clockOverride()
{
    static std::function<QTime()> clock; // UI thread only
    return clock;
}

QString folderPart(const QString& folderText)
{
    return folderText.endsWith(u'/') ? folderText : folderText + u'/';
}

QString timePart(const QTime& time)
{
    // "HH" is the 24-hour clock whatever the locale; seconds only, no milliseconds.
    return time.toString(QStringLiteral("HHmmss"));
}

} // namespace

QString initialMonitoringFolder()
{
    return platform::homeFolderText() + QStringLiteral("/capture");
}

QString monitoringFolderFromText(const QString& folderText, QString* problem)
{
    if (folderText == u'~')
        return platform::homeFolderText();
    // mid(1) keeps the slash, so "~/x" becomes the home folder plus "/x"; "~name" matches no
    // branch and is refused.
    if (folderText.startsWith(QStringLiteral("~/")))
        return platform::homeFolderText() + folderText.mid(1);
    if (folderText.startsWith(u'/'))
        return folderText;
    // A relative folder would be taken from wherever the program was started.
    if (problem)
        *problem = folderText.isEmpty() ? QStringLiteral("請輸入監視存檔目錄")
                                        : QStringLiteral("監視存檔目錄「%1」須以 / 或 ~ 開頭").arg(folderText);
    return {};
}

QString segmentFileName(const QString& folderText, const QTime& time)
{
    return folderPart(folderText) + timePart(time) + kExtension;
}

bool pathTaken(const QString& path)
{
    struct stat info {};
    return ::lstat(platform::fileNameOf(path).constData(), &info) == 0;
}

QString freeSegmentFileName(const QString& folderText, const QTime& time, const PathTakenFn& taken)
{
    const QString plain = segmentFileName(folderText, time);
    if (!taken(plain))
        return plain;
    const QString stem = folderPart(folderText) + timePart(time);
    // There is no upper limit: the loop ends only when taken returns false. With 120000.avi and
    // 120000-1.avi taken, n reaches 2 and 120000-2.avi is returned.
    for (quint64 n = 1;; ++n) {
        const QString candidate = stem + u'-' + QString::number(n) + kExtension;
        if (!taken(candidate))
            return candidate;
    }
}

QTime segmentClock()
{
    const auto& clock = clockOverride();
    return clock ? clock() : QTime::currentTime();
}

// The earlier clock is kept and put back on destruction, so scopes may nest but must end in
// reverse order of creation.
ScopedSegmentClock::ScopedSegmentClock(std::function<QTime()> clock)
    : previous_(std::exchange(clockOverride(), std::move(clock)))
{
}

ScopedSegmentClock::~ScopedSegmentClock()
{
    clockOverride() = std::move(previous_);
}

} // namespace storage
