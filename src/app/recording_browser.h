#pragma once
// 錄影瀏覽: a monitoring folder's days with recordings; a day as a 24-hour timeline of its
// recordings and activity; its events with their pictures. Hovering the timeline (or moving its
// cursor) shows the picture of an event at that moment; a double-click, or Enter, plays the
// recording from that second.
#include "day_timeline.h"
#include "recording_days.h"

#include <QDialog>

#include <functional>

class QLabel;
class QListWidget;

namespace app {

class RecordingBrowser : public QDialog {
    Q_OBJECT
public:
    // `play` starts a player at a second of a file; false when none could start (said in the
    // dialog). Empty: playRecording().
    using PlayFn = std::function<bool(const QString& path, double seconds)>;
    explicit RecordingBrowser(const QString& folder, QWidget* parent = nullptr, PlayFn player = {});

    QListWidget* daysList() const { return days_; }
    QListWidget* eventsList() const { return events_; }
    DayTimeline* timeline() const { return timeline_; }
    QString noticeText() const;

private:
    void showDay(int row);
    void showMoment(std::int64_t unixMs);
    void play(std::int64_t unixMs);

    QString folder_;
    PlayFn play_;
    std::vector<QDate> dates_;
    RecordingDay day_;
    QListWidget* days_ = nullptr;
    QListWidget* events_ = nullptr;
    DayTimeline* timeline_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* moment_ = nullptr;
    QLabel* notice_ = nullptr;
};

} // namespace app
