#pragma once
// What the browse dialog shows of a monitoring folder: the days that have recordings, and for
// one day its recordings, each second's activity and its events, from the activity indexes
// (the folder's own and its day folders'). Reading a day reads only the indexes that can hold
// it, never the recordings themselves, so a week of one-second segments opens at once.
#include "activity/event_detector.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace app {

struct DayRecording {
    QString path;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0; // the next one's start, or its last second, when it has no end
};

struct DayEvent {
    activity::Event event;
    QString picture; // path; empty when none was written
};

struct RecordingDay {
    QDate date;
    std::vector<DayRecording> recordings;          // in time order
    std::vector<activity::SecondActivity> seconds; // rising
    std::vector<DayEvent> events;
};

// The local days with recordings in the folder, newest first.
std::vector<QDate> recordingDates(const QString& folder);

// One local day of the folder.
RecordingDay readRecordingDay(const QString& folder, const QDate& date);

// The recording and the seconds into it at an instant of the day; none between recordings.
struct PlayPlace {
    QString path;
    double seconds = 0;
};
std::optional<PlayPlace> playPlaceAt(const RecordingDay& day, std::int64_t unixMs);
// Where an event starts: as playPlaceAt, or the start of a recording that began later in its
// first second (or later in the event).
std::optional<PlayPlace> eventPlace(const RecordingDay& day, const activity::Event& event);

} // namespace app
