/*
 * Builds the browse dialog and ties its lists, timeline and picture to one loaded day. Choosing a
 * date runs showDay(), which reads that day into day_ and refills the timeline and the event list
 * from it; showMoment() and play() then look instants up in the same day_. Playing ends in play_,
 * which is either the caller's function or the default built on playRecording(). Rows are matched
 * to dates_ and day_.events by index, so lists and vectors must keep the same order.
 */
#include "recording_browser.h"

#include "player_launch.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kEventRole = Qt::UserRole;
const QSize kPictureSize(160, 90);

QString clock(std::int64_t unixMs) { return QDateTime::fromMSecsSinceEpoch(unixMs).toString(QStringLiteral("HH:mm:ss")); }

QString dayText(const QDate& date)
{
    // dayOfWeek() counts from 1 for Monday to 7 for Sunday: a Wednesday gives 3 and takes the
    // third entry, 三.
    static const char* const weekdays[] = {"一", "二", "三", "四", "五", "六", "日"};
    return QStringLiteral("%1（週%2）").arg(date.toString(Qt::ISODate), QString::fromUtf8(weekdays[date.dayOfWeek() - 1]));
}

} // namespace

RecordingBrowser::RecordingBrowser(const QString& folder, QWidget* parent, PlayFn player)
    : QDialog(parent), folder_(folder), play_(std::move(player))
{
    // The notice label does not exist yet at this point, but the lambda touches it only when
    // something is played. Its message about playing from the beginning stays visible, because the
    // callers write their own only when it returns false.
    if (!play_)
        play_ = [this](const QString& path, double seconds) {
            bool fromStart = false;
            const bool started = playRecording(path, seconds, &fromStart);
            if (started && fromStart)
                notice_->setText(QStringLiteral("沒有能從某一秒開始播放的播放程式（mpv、VLC、ffplay），已從頭播放。"));
            return started;
        };
    setWindowTitle(QStringLiteral("錄影瀏覽"));
    resize(900, 560);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("資料夾：%1").arg(folder), this));

    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    days_ = new QListWidget(this);
    auto* daysLabel = new QLabel(QStringLiteral("日期(&D)"), this);
    daysLabel->setBuddy(days_);
    days_->setMaximumWidth(190);
    left->addWidget(daysLabel);
    left->addWidget(days_);
    body->addLayout(left);

    auto* right = new QVBoxLayout;
    timeline_ = new DayTimeline(this);
    auto* timelineLabel = new QLabel(QStringLiteral("時間軸(&T)：藍＝錄影，橘＝事件，紅＝動態"), this);
    timelineLabel->setBuddy(timeline_);
    right->addWidget(timelineLabel);
    right->addWidget(timeline_);

    auto* lower = new QHBoxLayout;
    auto* eventsColumn = new QVBoxLayout;
    events_ = new QListWidget(this);
    events_->setIconSize(kPictureSize);
    auto* eventsLabel = new QLabel(QStringLiteral("事件(&E)"), this);
    eventsLabel->setBuddy(events_);
    eventsColumn->addWidget(eventsLabel);
    eventsColumn->addWidget(events_);
    lower->addLayout(eventsColumn, 1);
    auto* momentColumn = new QVBoxLayout;
    moment_ = new QLabel(this);
    picture_ = new QLabel(this);
    picture_->setFixedSize(kPictureSize * 2);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFrameShape(QFrame::StyledPanel);
    momentColumn->addWidget(moment_);
    momentColumn->addWidget(picture_);
    momentColumn->addStretch();
    lower->addLayout(momentColumn);
    right->addLayout(lower, 1);
    body->addLayout(right, 1);
    layout->addLayout(body, 1);

    notice_ = new QLabel(QStringLiteral("雙擊或按 Enter 從那一秒播放。時間軸：←→ 一分鐘，Shift 十秒，PageUp/PageDown 一小時。"),
                         this);
    notice_->setWordWrap(true);
    layout->addWidget(notice_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("關閉"));
    // An item view passes Enter on to the dialog after activating the row, and QDialog would then
    // press an auto-default button. With that off, Enter plays without also closing the dialog.
    buttons->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(days_, &QListWidget::currentRowChanged, this, &RecordingBrowser::showDay);
    connect(timeline_, &DayTimeline::hovered, this, &RecordingBrowser::showMoment);
    connect(timeline_, &DayTimeline::playRequested, this, &RecordingBrowser::play);
    connect(events_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // A row of -1 turns into a huge unsigned index, so the one comparison below catches it as
        // well.
        const std::size_t index = static_cast<std::size_t>(events_->row(item));
        if (index >= day_.events.size())
            return;
        // eventPlace() and not play(), since a recording may begin only after the event's first
        // instant. An event without a recording does nothing here.
        if (const std::optional<PlayPlace> place = eventPlace(day_, day_.events[index].event)) {
            if (!play_(place->path, place->seconds))
                notice_->setText(QStringLiteral("無法播放「%1」。").arg(place->path));
        }
    });
    connect(events_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The item is null when no row is current. Rows hold the event's start in seconds, while
        // the timeline takes milliseconds.
        if (item)
            timeline_->setCursorMs(item->data(kEventRole).toLongLong() * 1000);
    });

    // The connections above must already be made: setCurrentRow(0) below then loads the newest day
    // through showDay(). With no dates the row stays at -1 and no signal comes, so showDay(-1) is
    // called directly.
    dates_ = recordingDates(folder_);
    for (const QDate& date : dates_)
        days_->addItem(dayText(date));
    if (dates_.empty()) {
        notice_->setText(QStringLiteral("這個資料夾還沒有記下動態的錄影。"));
        showDay(-1);
    } else {
        days_->setCurrentRow(0);
    }
    days_->setFocus();
}

QString RecordingBrowser::noticeText() const { return notice_->text(); }

void RecordingBrowser::showDay(int row)
{
    // A row outside dates_ gives an empty day with an invalid date, which showMoment() takes as
    // nothing to show.
    day_ = row >= 0 && row < static_cast<int>(dates_.size()) ? readRecordingDay(folder_, dates_[static_cast<std::size_t>(row)])
                                                              : RecordingDay{};
    timeline_->setDay(row >= 0 ? &day_ : nullptr);
    events_->clear();
    for (const DayEvent& event : day_.events) {
        const std::optional<PlayPlace> place = eventPlace(day_, event.event);
        // The end is the first second after the event, so one from 100 to 105 lasts 5 seconds.
        QString text = QStringLiteral("%1 – %2（%3 秒）")
                           .arg(clock(event.event.start * 1000), clock(event.event.end * 1000))
                           .arg(event.event.end - event.event.start);
        // The row shows whole seconds, 12.7 as 12; playing uses the exact place.
        if (place)
            text += QStringLiteral("\n%1 第 %2 秒").arg(QFileInfo(place->path).fileName()).arg(static_cast<int>(place->seconds));
        auto* item = new QListWidgetItem(text, events_);
        item->setData(kEventRole, QVariant::fromValue<qlonglong>(event.event.start));
        if (!event.picture.isEmpty())
            item->setIcon(QIcon(QPixmap(event.picture)));
    }
    // Without this the label and the picture would still show a moment of the day chosen before.
    showMoment(timeline_->cursorMs());
}

// The picture of the event at that moment, if one is.
void RecordingBrowser::showMoment(std::int64_t unixMs)
{
    if (!day_.date.isValid()) {
        moment_->clear();
        picture_->clear();
        return;
    }
    const std::optional<PlayPlace> place = playPlaceAt(day_, unixMs);
    moment_->setText(QStringLiteral("%1%2").arg(clock(unixMs), place ? QString() : QStringLiteral("（沒有錄影）")));
    // Events count in whole seconds with the end left out: for one from 100 to 105, 104999 ms is
    // second 104 and matches, 105000 ms does not. The first match that has a picture is shown,
    // whether or not a recording covers the moment.
    const std::int64_t second = unixMs / 1000;
    for (const DayEvent& event : day_.events) {
        if (second >= event.event.start && second < event.event.end && !event.picture.isEmpty()) {
            picture_->setPixmap(QPixmap(event.picture).scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return;
        }
    }
    picture_->setText(QStringLiteral("此刻沒有事件"));
}

void RecordingBrowser::play(std::int64_t unixMs)
{
    // Only the recordings of the loaded day are searched; an instant in a gap between them starts
    // nothing and is named in the notice.
    const std::optional<PlayPlace> place = playPlaceAt(day_, unixMs);
    if (!place) {
        notice_->setText(QStringLiteral("%1 沒有錄影。").arg(clock(unixMs)));
        return;
    }
    if (!play_(place->path, place->seconds))
        notice_->setText(QStringLiteral("無法播放「%1」。").arg(place->path));
}

} // namespace app
