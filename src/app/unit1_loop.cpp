// Loop recording and day folders: what monitoring does with its folder before each segment.
// The oldest segments this program made there are deleted until the next one fits above the
// disk's reserve, so monitoring never stops for space; nothing else is ever deleted (see
// storage/segment_journal.h for how a segment is known as ours).
#include "activity/activity_index.h"
#include "platform/file_names.h"
#include "capture/capture_ops.h"
#include "capture/disk_reserve.h"
#include "capture/folder_problem.h"
#include "log.h"
#include "panel_status_bar.h"
#include "storage/boot_clock.h"
#include "storage/segment_folder.h"
#include "ui_unit1.h"
#include "unit1.h"

#include <QDate>
#include <QDateTime>
#include <QSignalBlocker>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

QString folderProblemText(const QString& folder, int error)
{
    return QString::fromStdString(capture::folderProblemText(folder.toStdString(), error));
}

QString megabytes(std::uint64_t bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', 0) + QStringLiteral(" MB");
}

// Loop recording cannot make room: the rest of the disk is not ours.
QString diskFullOfOthersText(const QString& folder, std::optional<std::uint64_t> notOurs, std::uint64_t ours)
{
    QString text = QStringLiteral("「%1」所在的磁碟空間不足，本程式的片段已無法騰出空間").arg(folder);
    if (notOurs)
        text += QStringLiteral("（其他檔案占用 %1，本程式的片段 %2）").arg(megabytes(*notOurs), megabytes(ours));
    return text;
}

QString withSlash(const QString& folderText)
{
    return folderText.endsWith(u'/') ? folderText : folderText + u'/';
}

// When the oldest kept segment started: its day folder and name tell it; a segment
// without a day folder has only the time it finished.
QString startOf(const storage::JournalEntry& entry)
{
    const QString path = QString::fromStdString(entry.path);
    const qsizetype slash = path.indexOf(u'/');
    if (slash >= 10) { // "YYYY-MM-DD" or "YYYY-MM-DD-N"
        const QString hhnnss = path.mid(slash + 1, 6);
        return path.left(10) + u' ' + hhnnss.left(2) + u':' + hhnnss.mid(2, 2) + u':' + hhnnss.mid(4, 2);
    }
    return QDateTime::fromSecsSinceEpoch(entry.finishedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

void TForm1::setLoopRecording(bool on, int keepDays)
{
    loopRecording_ = on;
    keepDays_ = keepDays > 0 ? keepDays : 0;
    const QSignalBlocker quiet(ui->CheckBox1);
    ui->CheckBox1->setChecked(on);
    qCInfo(lcMonitor) << "loop recording" << (on ? "on" : "off") << "keep days" << keepDays_;
}

void TForm1::setDayFolders(bool on)
{
    dayFolders_ = on;
}

void TForm1::forgetSegmentFolder()
{
    segmentFolder_.reset();
    journalProblem_.clear();
    dayInUse_.clear();
}

QString TForm1::prepareSegmentFolder(const QString& folderText)
{
    if (!loopRecording_ && !dayFolders_)
        return folderText; // the folder is left as it is: no index, no day folders, no lock
    // The folder as the segment's name will have it ("/" for an empty text).
    const QString folder = withSlash(folderText);
    const std::string path = platform::fileNameOf(folder).toStdString(); // bytes: maybe not UTF-8
    // A disk mounted over the folder since it was opened (a late USB disk): use it there.
    if (segmentFolder_ && segmentFolder_->moved()) {
        qCInfo(lcMonitor).noquote() << "monitoring folder now leads to another directory, opened again:" << folder;
        segmentFolder_.reset();
    }
    // Only loop recording keeps an index: segments made without it are never deleted. The
    // folder's lock is held meanwhile, so two copies never share one folder's segments.
    if (!segmentFolder_ || segmentFolder_->folder() != path || (loopRecording_ && !segmentFolder_->hasJournal()
                                                                && journalProblem_.isEmpty())) {
        segmentFolder_ = std::make_unique<storage::SegmentFolder>();
        const int error = segmentFolder_->open(path, loopRecording_);
        // Tests only: the program is killed right after its Nth removal, before the index
        // says so, to show that the next run deletes nothing it should not.
        const int killAt = qEnvironmentVariableIntValue("RECORDER_TEST_KILL_AT_DELETION");
        segmentFolder_->setAfterRemoval([folderPath = path, killAt, count = 0](const std::string& gone) mutable {
            // The activity index beside the segment forgets it before an emptied day folder goes.
            const std::size_t slash = gone.rfind('/');
            const std::string where = slash == std::string::npos ? folderPath : folderPath + gone.substr(0, slash);
            activity::forgetRecordings(where, {gone.substr(slash == std::string::npos ? 0 : slash + 1)});
            if (killAt > 0 && ++count == killAt)
                ::raise(SIGKILL);
        });
        journalProblem_.clear();
        if (error == EBUSY) {
            const pid_t holder = segmentFolder_->lockHolder();
            segmentFolder_.reset();
            monitoringWaits(QString::fromStdString(storage::folderMonitoredText(folder.toStdString(), holder)));
            return QString();
        }
        if (const int lockProblem = segmentFolder_->lockProblem(); lockProblem && segmentFolder_->isOpen())
            qCWarning(lcMonitor).noquote() << "monitoring folder lock not taken:" << folder + QString::fromLatin1(storage::kLockName)
                                           << "-" << QString::fromLocal8Bit(std::strerror(lockProblem));
        if (error && segmentFolder_->isOpen() && loopRecording_) {
            journalProblem_ = QStringLiteral("「%1」不是本程式的紀錄檔，循環錄影不會刪除此資料夾中的任何檔案")
                                  .arg(folder + QString::fromLatin1(storage::kJournalName));
            qCWarning(lcMonitor).noquote() << "segment index refused:" << journalProblem_;
        }
    }
    if (!segmentFolder_->isOpen()) {
        // The folder itself is missing or refused: the recording's own check says why, unless
        // a day folder has to be made in it first.
        segmentFolder_.reset();
        const int error = storage::SegmentFolder().open(path, false);
        monitoringWaits(folderProblemText(folderText, error));
        return QString();
    }

    // A segment that runs past midnight stays in the day it started.
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (loopRecording_ && segmentFolder_->hasJournal()) {
        const auto free = segmentFolder_->freeBytes();
        const std::uint64_t wanted =
            capture::kDiskReserveBytes + storage::nextSegmentEstimate(segmentFolder_->entries());
        const storage::BootTime boot = storage::bootTimeNow();
        storage::RoomRequest request;
        request.bytesWanted = free && *free < wanted ? wanted - *free : 0;
        if (keepDays_ > 0)
            request.keepDays = keepDays_;
        request.now = boot.seconds;
        request.bootId = boot.bootId;
        request.dayInUse = (dayInUse_.isEmpty() ? day : dayInUse_).toStdString();
        for (const std::string& gone : segmentFolder_->makeRoom(request))
            qCInfo(lcMonitor).noquote() << "loop recording deleted:" << folder + QString::fromStdString(gone);
        // Even all of its own segments cannot make room: say what the rest of the disk holds.
        const auto freeNow = segmentFolder_->freeBytes();
        if (segmentFolder_->roomShort() && freeNow && *freeNow < capture::kDiskReserveBytes) {
            monitoringWaits(diskFullOfOthersText(folder, segmentFolder_->bytesNotOurs(), segmentFolder_->bytesOurs()),
                            QStringLiteral("disk full of others"));
            return QString();
        }
    }

    std::string used;
    if (const int error = segmentFolder_->makeDayFolder(day.toStdString(), &used)) {
        monitoringWaits(folderProblemText(folder + day, error));
        return QString();
    }
    const QString usedDay = QString::fromStdString(used);
    if (usedDay != day && usedDay != dayInUse_) // said once, when it starts
        showNotice(QStringLiteral("「%1」不是本程式自己的資料夾（連結、檔案或他人的資料夾），片段改存入「%2」")
                       .arg(folder + day, folder + usedDay));
    dayInUse_ = usedDay;
    return folder + usedDay;
}

void TForm1::monitoringStopped()
{
    if (segmentFolder_)
        segmentFolder_->releaseLock();
}

void TForm1::giveSegmentMark(platform::HWND window)
{
    // Without one nothing is sent: the window forgets a mark when the next name is set.
    const auto mark = loopRecording_ && segmentFolder_ ? segmentFolder_->nextMark() : std::nullopt;
    if (!mark)
        return;
    capture::CAPSEGMENTMARK record{};
    std::memcpy(record.token, mark->token.data(), sizeof record.token);
    record.order = mark->order;
    capture::capSetSegmentMark(window, &record);
}

void TForm1::segmentStarted()
{
    if (segmentFolder_)
        segmentFolder_->segmentStarted();
}

void TForm1::segmentSaved(const QString& path)
{
    if (segmentFolder_ && !path.isEmpty() && segmentFolder_->hasJournal()
        && !segmentFolder_->recordSegment(platform::fileNameOf(path).toStdString(), std::time(nullptr)))
        qCInfo(lcMonitor).noquote() << "segment not indexed (not in the monitoring folder, or without its mark):" << path;
}

QString TForm1::loopSummary() const
{
    if (loopRecording_ && !journalProblem_.isEmpty())
        return journalProblem_;
    if (!loopRecording_ || !segmentFolder_ || segmentFolder_->entries().empty())
        return QString();
    const auto& entries = segmentFolder_->entries();
    const QString since = QStringLiteral("自 ") + startOf(entries.front()) + QStringLiteral(" 起");
    // What the folder can hold at the rate of the last segment: ours and what is free above
    // the reserve. Less than a day comes first, so the bar's narrow panel shows it.
    const std::uint32_t seconds = monitoringLength_;
    const std::uint64_t last = entries.back().identity.size;
    const auto free = segmentFolder_->freeBytes();
    if (seconds == 0 || last == 0 || !free)
        return QStringLiteral("循環錄影") + since;
    std::uint64_t held = *free > capture::kDiskReserveBytes ? *free - capture::kDiskReserveBytes : 0;
    for (const auto& entry : entries)
        held += entry.identity.size;
    // At the rate the capture window measured over its recordings at the current settings
    // (the codec may have changed since the last segment), else at the last segment's.
    double bytesPerSecond = double(last) / seconds;
    capture::CAPSTATUSEX status{};
    if (capture::capGetStatus(CaptureWindowHandle, &status.status, capture::kCapStatusExSize) != 0 &&
        status.dwBytesPerSecond > 0)
        bytesPerSecond = status.dwBytesPerSecond;
    const double holdsSeconds = double(held) / bytesPerSecond;
    if (holdsSeconds < 60.0)
        return QStringLiteral("循環錄影只夠不到 1 分鐘，") + since;
    if (holdsSeconds < 3600.0)
        return QStringLiteral("循環錄影只夠約 %1 分鐘，").arg(int(holdsSeconds / 60.0)) + since;
    if (holdsSeconds < 86400.0)
        return QStringLiteral("循環錄影只夠約 %1 小時，").arg(holdsSeconds / 3600.0, 0, 'f', 1) + since;
    return QStringLiteral("循環錄影") + since;
}
