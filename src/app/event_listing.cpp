/*
 * Turns the activity indexes of a folder and its day folders into a text list of events. Each
 * index is searched for events, each event is matched to a recording and an offset in it, and the
 * results are merged, sorted by start and filtered by the time bounds. The parser for those bounds
 * is here too.
 */
#include "event_listing.h"

#include "activity/activity_index.h"
#include "activity/event_detector.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace app {
namespace {

struct Found {
    activity::Event event;
    QString file; // empty when the event's start fell in no recording
    double offsetSeconds = 0;
};

void collect(const QString& folder, std::vector<Found>& found)
{
    const activity::ActivityIndex index = activity::readIndex(folder.toStdString());
    for (const activity::Event& event : activity::findEvents(index.seconds)) {
        Found one{event, {}, 0};
        std::optional<activity::FilePlace> place = activity::placeOf(index, event.start * 1000);
        // A recording that began later in the event's first second (or later in the event):
        // the event is at its start.
        for (const activity::RecordedFile& file : index.files) {
            if (place)
                break;
            // Event times are in seconds and file times in milliseconds. For an event from 100 to
            // 102, a file starting at 100400 lies within 100000 to 102000 and is taken with offset
            // 0. The first such file in index order wins.
            if (file.startMs >= event.start * 1000 && file.startMs < event.end * 1000)
                place = activity::FilePlace{file.name, 0.0};
        }
        if (place) {
            one.file = QDir(folder).filePath(QString::fromStdString(place->name));
            one.offsetSeconds = std::max(0.0, place->offsetSeconds);
        }
        found.push_back(one);
    }
}

QString localTime(std::int64_t unixSeconds)
{
    return QDateTime::fromSecsSinceEpoch(unixSeconds).toString(Qt::ISODate);
}

} // namespace

std::optional<QDateTime> commandLineTime(const QString& text, bool endOfDay)
{
    // The time part is optional as a whole, and its seconds are optional within it. The anchors
    // reject any text before or after.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    // With endOfDay, March 31 becomes the first instant of April 1. A text that has a time ignores
    // endOfDay.
    if (match.captured(4).isEmpty())
        return endOfDay ? date.addDays(1).startOfDay() : date.startOfDay();
    // Missing seconds are captured as an empty text, which toInt reads as 0, so 10:30 means
    // 10:30:00.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

QString eventListing(const QString& folder, const std::optional<QDateTime>& from, const std::optional<QDateTime>& to)
{
    std::vector<Found> found;
    collect(folder, found);
    // Day folders, as monitoring makes them; a link in their place is not followed.
    static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        if (day.match(entry.fileName()).hasMatch())
            collect(entry.filePath(), found);
    // Events with the same start keep the order they were collected in: the folder's own first,
    // then those of the day folders by name.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.event.start < b.event.start; });

    QString text;
    for (const Found& one : found) {
        // The end is exclusive: an event from 10 to 12 is left out when `from` is 12 and kept when
        // it is 11.
        if (from && one.event.end <= from->toSecsSinceEpoch())
            continue;
        if (to && one.event.start >= to->toSecsSinceEpoch())
            continue;
        text += QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(localTime(one.event.start), localTime(one.event.end),
                         one.file.isEmpty() ? QStringLiteral("-") : one.file)
                    .arg(one.offsetSeconds, 0, 'f', 1);
    }
    return text;
}

} // namespace app
