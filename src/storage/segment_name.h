#pragma once
// Names of monitoring segments: the folder typed by the user, the start time of day as
// hhnnss (24-hour clock) and ".avi". A name that is already taken is never reused, so a
// segment can never overwrite an earlier recording.
#include <QString>
#include <QTime>

#include <functional>

namespace storage {

// The folder monitoring starts with: "capture" in the user's home folder.
QString initialMonitoringFolder();

// The folder a monitoring folder text names: "~" and "~/..." are the home folder; any other
// text must be a full path. Empty (with the reason in `problem`) for an empty or relative text.
QString monitoringFolderFromText(const QString& folderText, QString* problem = nullptr);

// The folder text as typed (not trimmed), "/" appended unless it already ends with one,
// then the time as hhnnss and ".avi". An empty folder text gives "/hhnnss.avi".
QString segmentFileName(const QString& folderText, const QTime& time);

// Whether something already lives at a path (a file, a folder, even a dangling link).
bool pathTaken(const QString& path);

using PathTakenFn = std::function<bool(const QString& path)>;

// segmentFileName() when that name is free, otherwise the first free one of
// "hhnnss-1.avi", "hhnnss-2.avi", ... in the same folder.
QString freeSegmentFileName(const QString& folderText, const QTime& time,
                            const PathTakenFn& taken = pathTaken);

// The local time of day that names the next segment.
QTime segmentClock();

// Replaces segmentClock() for as long as it lives (tests use it to pick the hour).
class ScopedSegmentClock {
public:
    explicit ScopedSegmentClock(std::function<QTime()> clock);
    ~ScopedSegmentClock();
    ScopedSegmentClock(const ScopedSegmentClock&) = delete;
    ScopedSegmentClock& operator=(const ScopedSegmentClock&) = delete;

private:
    std::function<QTime()> previous_;
};

} // namespace storage
