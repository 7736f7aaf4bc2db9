/*
 * Turns the activity indexes of a folder and its day folders into a list of dates and, for one
 * date, into a merged RecordingDay. indexFolders() decides which folders count, and both readers
 * walk its result. readRecordingDay() gathers from several indexes, sorts, drops repeated seconds
 * and only then looks for events; playPlaceAt() and eventPlace() work on that finished day.
 * Recordings are timed in milliseconds, but activity, events and pictures in seconds, hence the
 * factors of 1000.
 */
#include "recording_days.h"

#include "activity/activity_index.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace app {
namespace {

const QRegularExpression& dayFolderName()
{
    static const QRegularExpression name(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return name;
}

// The folder's own index and those of its day folders (a link in a day folder's place is not
// followed), with the date a day folder is named after.
std::vector<std::pair<QString, std::optional<QDate>>> indexFolders(const QString& folder)
{
    std::vector<std::pair<QString, std::optional<QDate>>> folders{{folder, std::nullopt}};
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        if (dayFolderName().match(entry.fileName()).hasMatch())
            folders.emplace_back(entry.filePath(), QDate::fromString(entry.fileName(), Qt::ISODate));
    return folders;
}

QDate localDate(std::int64_t unixMs) { return QDateTime::fromMSecsSinceEpoch(unixMs).date(); }

} // namespace

std::vector<QDate> recordingDates(const QString& folder)
{
    // The set keeps a date once even if the folder's own index and a day folder both have it, and
    // holds the dates in rising order; reading it backwards gives the newest first.
    std::set<QDate> dates;
    for (const auto& [path, named] : indexFolders(folder)) {
        if (named) {
            // A day folder holds its day (and a recording begun before midnight runs into it).
            if (QFileInfo::exists(path + QLatin1Char('/') + QString::fromLatin1(activity::kIndexName)))
                dates.insert(*named);
            continue;
        }
        for (const activity::RecordedFile& file : activity::readIndex(path.toStdString()).files)
            dates.insert(localDate(file.startMs));
    }
    return {dates.rbegin(), dates.rend()};
}

RecordingDay readRecordingDay(const QString& folder, const QDate& date)
{
    RecordingDay day;
    day.date = date;
    const std::int64_t dayStartMs = date.startOfDay().toMSecsSinceEpoch();
    // The end is the start of the next local day and not 24 hours later, as a day on which the
    // clocks change is shorter or longer.
    const std::int64_t dayEndMs = date.addDays(1).startOfDay().toMSecsSinceEpoch();
    std::vector<activity::PictureNote> pictures;
    std::vector<std::pair<QString, activity::PictureNote>> picturePaths;
    for (const auto& [path, named] : indexFolders(folder)) {
        // Only the day folders that can hold this day: its own and the day before's.
        if (named && *named != date && named->addDays(1) != date)
            continue;
        const activity::ActivityIndex index = activity::readIndex(path.toStdString());
        const QDir dir(path);
        for (std::size_t i = 0; i < index.files.size(); ++i) {
            const activity::RecordedFile& file = index.files[i];
            std::int64_t endMs = file.endMs.value_or(0);
            // A file without an end lasts until the next one in its index starts. The last one
            // lasts until the index's last active second is over, so second 1000 gives 1001000 ms;
            // with no activity noted its length is zero.
            if (!file.endMs) {
                endMs = i + 1 < index.files.size() ? index.files[i + 1].startMs
                                                   : (index.seconds.empty() ? file.startMs
                                                                            : (index.seconds.back().second + 1) * 1000);
            }
            // Any overlap with the day is enough, and the times are not cut at midnight: a
            // recording from 23:50 to 00:10 belongs to both days, and 00:05 is still 900 seconds
            // into it.
            if (endMs <= dayStartMs || file.startMs >= dayEndMs)
                continue;
            day.recordings.push_back({dir.filePath(QString::fromStdString(file.name)), file.startMs, endMs});
        }
        for (const activity::SecondActivity& second : index.seconds)
            if (second.second * 1000 >= dayStartMs && second.second * 1000 < dayEndMs)
                day.seconds.push_back(second);
        // Pictures are taken here without regard to the day; matching them to the events below
        // sorts out the rest.
        for (const activity::PictureNote& picture : index.pictures)
            picturePaths.emplace_back(
                dir.filePath(QString::fromLatin1(activity::kPicturesFolderName) + QLatin1Char('/') +
                             QString::fromStdString(picture.name)),
                picture);
    }
    // playPlaceAt() does a binary search over the recordings, which needs them in order of start.
    std::sort(day.recordings.begin(), day.recordings.end(),
              [](const DayRecording& a, const DayRecording& b) { return a.startMs < b.startMs; });
    std::sort(day.seconds.begin(), day.seconds.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    // Two indexes can hold the same second. std::unique drops only equal neighbours, so the sort
    // has to come first; which of the two entries stays is not fixed.
    day.seconds.erase(std::unique(day.seconds.begin(), day.seconds.end(),
                                  [](const auto& a, const auto& b) { return a.second == b.second; }),
                      day.seconds.end());
    // Only this day's seconds are passed on, so activity that continues over midnight is judged
    // for each day by itself.
    for (const activity::Event& event : activity::findEvents(day.seconds)) {
        DayEvent found{event, {}};
        // The loop does not stop at a match: of several pictures within an event, the last one
        // read is kept.
        for (const auto& [path, picture] : picturePaths)
            if (picture.second >= event.start && picture.second < event.end)
                found.picture = path;
        day.events.push_back(found);
    }
    return day;
}

std::optional<PlayPlace> playPlaceAt(const RecordingDay& day, std::int64_t unixMs)
{
    // Finds the first recording that starts after the instant, which leaves the one before it as
    // the only candidate. With recordings from 0 to 60000 and from 90000 to 150000, 95500 gives
    // the second at 5.5 seconds, and 70000 gives none because the first is over. With no
    // recordings the result is begin(), so none as well.
    auto after = std::upper_bound(day.recordings.begin(), day.recordings.end(), unixMs,
                                  [](std::int64_t ms, const DayRecording& r) { return ms < r.startMs; });
    if (after == day.recordings.begin())
        return std::nullopt;
    const DayRecording& recording = *std::prev(after);
    if (unixMs >= recording.endMs)
        return std::nullopt;
    return PlayPlace{recording.path, static_cast<double>(unixMs - recording.startMs) / 1000.0};
}

std::optional<PlayPlace> eventPlace(const RecordingDay& day, const activity::Event& event)
{
    if (std::optional<PlayPlace> place = playPlaceAt(day, event.start * 1000))
        return place;
    // An event that starts in second 100 is looked up at 100000 ms. A recording begun at 100400
    // misses that instant but starts within the event, so it is played from its beginning.
    for (const DayRecording& recording : day.recordings)
        if (recording.startMs >= event.start * 1000 && recording.startMs < event.end * 1000)
            return PlayPlace{recording.path, 0.0};
    return std::nullopt;
}

} // namespace app
