/*
 * Paints one day as a strip with its recordings, events and activity over an hour scale, and lets
 * the user point at a time by mouse or key. All positions go through xAtMs and msAtX, which both
 * work from lineArea(), so drawing and clicking agree at any size. The activity is reduced to one
 * value per pixel column when the day or the size changes, and painting reads only those columns.
 * The cursor is kept as unix milliseconds, not as a pixel, so it survives a resize. Results leave
 * through the signals hovered and playRequested.
 */
#include "day_timeline.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace app {
namespace {

constexpr std::int64_t kDayMs = 24 * 3600 * 1000;

} // namespace

DayTimeline::DayTimeline(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends mouse moves only while a button is held, and hovering would
    // report nothing.
    setMouseTracking(true);
    setMinimumHeight(110);
    setAccessibleName(QStringLiteral("時間軸"));
}

// Keeps the pointer and makes no copy, so the day has to live until another one, or null, is set.
// Null empties the strip down to its hour scale. The cursor moves here without a hovered signal.
void DayTimeline::setDay(const RecordingDay* day)
{
    day_ = day;
    dayStartMs_ = day ? day->date.startOfDay().toMSecsSinceEpoch() : 0;
    cursorMs_ = dayStartMs_;
    // A recording that began before midnight would put the cursor outside the day, hence the later
    // of the two times.
    if (day && !day->recordings.empty())
        cursorMs_ = std::max(dayStartMs_, day->recordings.front().startMs);
    rebuildColumns();
    update();
}

void DayTimeline::setCursorMs(std::int64_t unixMs)
{
    // The last place is 23:59:59, one second before the end. Callers rely on this clamp and may
    // pass a time outside the day, as the arrow and End keys do.
    cursorMs_ = std::clamp(unixMs, dayStartMs_, dayStartMs_ + kDayMs - 1000);
    update();
    emit hovered(cursorMs_);
}

// The 22 px at the bottom hold the hour numbers, which are drawn from 4 px below the area and are
// 16 px high.
QRect DayTimeline::lineArea() const { return rect().adjusted(8, 6, -8, -22); }

std::int64_t DayTimeline::msAtX(int x) const
{
    const QRect area = lineArea();
    // The max keeps a widget with no width from dividing by zero, and the clamp maps a place in
    // the margins to the nearer end of the day.
    const double fraction = std::clamp(double(x - area.left()) / std::max(1, area.width()), 0.0, 1.0);
    return std::min(dayStartMs_ + static_cast<std::int64_t>(fraction * kDayMs), dayStartMs_ + kDayMs - 1000);
}

int DayTimeline::xAtMs(std::int64_t unixMs) const
{
    const QRect area = lineArea();
    // Not clamped: a time outside the day gives an x outside the area, which callers have to clip
    // or check. With a width of 960, six hours into the day is 0.25 of it, so 240 px from the left
    // edge.
    return area.left() + static_cast<int>(double(unixMs - dayStartMs_) / kDayMs * area.width());
}

// Each pixel column holds the busiest second of its stretch of the day, so a burst of one
// second still shows at any width.
void DayTimeline::rebuildColumns()
{
    // The array has one entry per pixel of the area, so it has to be rebuilt whenever the width or
    // the day changes.
    const int width = std::max(1, lineArea().width());
    activityColumns_.assign(static_cast<std::size_t>(width), 0.0f);
    if (!day_)
        return;
    for (const activity::SecondActivity& second : day_->seconds) {
        // At a width of 960 a column covers 90 seconds. A second whose column lies outside the
        // array is dropped by the check below.
        const int column = xAtMs(second.second * 1000) - lineArea().left();
        if (column >= 0 && column < width)
            activityColumns_[static_cast<std::size_t>(column)] =
                std::max(activityColumns_[static_cast<std::size_t>(column)], static_cast<float>(second.share));
    }
}

void DayTimeline::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuildColumns();
}

void DayTimeline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect area = lineArea();
    const int recordingsTop = area.top();
    const int recordingsHeight = 10;
    const int eventsTop = recordingsTop + recordingsHeight + 4;
    const int eventsHeight = 8;
    const int activityTop = eventsTop + eventsHeight + 4;
    const int activityHeight = area.bottom() - activityTop;

    // Hours.
    painter.setPen(palette().color(QPalette::Mid));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter.setFont(small);
    for (int hour = 0; hour <= 24; ++hour) {
        // Multiplied before dividing, so the rounding does not add up: with a width of 100, hour
        // 24 lands on 100, while 100 / 24 * 24 would give 96.
        const int x = area.left() + area.width() * hour / 24;
        painter.drawLine(x, area.top(), x, area.bottom() + (hour % 6 == 0 ? 6 : 3));
        if (hour % 3 == 0) {
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(QRect(x - 20, area.bottom() + 4, 40, 16), Qt::AlignHCenter | Qt::AlignTop,
                             QString::number(hour));
            painter.setPen(palette().color(QPalette::Mid));
        }
    }
    if (!day_)
        return;
    // Recordings.
    const QColor recorded(70, 120, 200);
    for (const DayRecording& recording : day_->recordings) {
        // Cut to the day, since a recording may run across midnight at either end. The minimum of
        // one pixel below keeps a short one visible.
        const int left = xAtMs(std::max(recording.startMs, dayStartMs_));
        const int right = xAtMs(std::min(recording.endMs, dayStartMs_ + kDayMs));
        painter.fillRect(QRect(left, recordingsTop, std::max(1, right - left), recordingsHeight), recorded);
    }
    // Events.
    const QColor eventColour(230, 130, 20);
    for (const DayEvent& event : day_->events) {
        const int left = xAtMs(event.event.start * 1000);
        const int right = xAtMs(event.event.end * 1000);
        // An event of a few seconds is far narrower than a pixel, so it is widened to two.
        painter.fillRect(QRect(left, eventsTop, std::max(2, right - left), eventsHeight), eventColour);
    }
    // Activity.
    const QColor activityColour(200, 50, 50);
    painter.setPen(activityColour);
    for (std::size_t column = 0; column < activityColumns_.size(); ++column) {
        const float share = activityColumns_[column];
        if (share <= 0.0f)
            continue;
        // A share of a quarter of the picture fills the height; the sensor's few stray pixels
        // (a few per thousand) draw nothing.
        const int height = static_cast<int>(std::min(1.0f, share * 4.0f) * activityHeight);
        // With 60 px of height, a share of 0.1 gives 24 px, while 0.004 gives 0.96, which is cut
        // to 0 and skipped.
        if (height <= 0)
            continue;
        const int x = area.left() + static_cast<int>(column);
        painter.drawLine(x, area.bottom(), x, area.bottom() - height);
    }
    // The cursor.
    const int cursorX = xAtMs(cursorMs_);
    // Drawn last so that it lies over the bars; its colour shows whether the keys act on this
    // widget.
    painter.setPen(QPen(palette().color(hasFocus() ? QPalette::Highlight : QPalette::Text), 1));
    painter.drawLine(cursorX, area.top() - 4, cursorX, area.bottom() + 2);
}

// Hovering reports the time under the mouse and leaves the cursor where it is; a left click moves
// it.
void DayTimeline::mouseMoveEvent(QMouseEvent* event)
{
    if (day_)
        emit hovered(msAtX(event->position().toPoint().x()));
}

void DayTimeline::mousePressEvent(QMouseEvent* event)
{
    if (day_ && event->button() == Qt::LeftButton)
        setCursorMs(msAtX(event->position().toPoint().x()));
}

// Qt delivers a press before the double click, so the cursor has already been moved to the place
// clicked.
void DayTimeline::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (day_ && event->button() == Qt::LeftButton)
        emit playRequested(msAtX(event->position().toPoint().x()));
}

void DayTimeline::keyPressEvent(QKeyEvent* event)
{
    if (!day_) {
        // Passed on, like the unknown keys below, so that a parent widget can still act on it.
        QWidget::keyPressEvent(event);
        return;
    }
    const bool fine = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Left: setCursorMs(cursorMs_ - (fine ? 10'000 : 60'000)); break;
    case Qt::Key_Right: setCursorMs(cursorMs_ + (fine ? 10'000 : 60'000)); break;
    case Qt::Key_PageUp: setCursorMs(cursorMs_ - 3'600'000); break;
    case Qt::Key_PageDown: setCursorMs(cursorMs_ + 3'600'000); break;
    case Qt::Key_Home: setCursorMs(dayStartMs_); break;
    case Qt::Key_End: setCursorMs(dayStartMs_ + kDayMs); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: emit playRequested(cursorMs_); break;
    default: QWidget::keyPressEvent(event); return;
    }
}

} // namespace app
