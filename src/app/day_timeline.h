#pragma once
// A day as a 24-hour line: its recordings, each second's activity and its events drawn along
// it, and a cursor. The mouse shows a moment (hovered) and a double-click plays it; the keys
// move the cursor (← → a minute, with Shift ten seconds, PageUp/PageDown an hour, Home/End)
// and Enter plays it.
#include "recording_days.h"

#include <QWidget>

#include <cstdint>
#include <vector>

namespace app {

class DayTimeline : public QWidget {
    Q_OBJECT
public:
    explicit DayTimeline(QWidget* parent = nullptr);

    void setDay(const RecordingDay* day); // kept, not copied: it must outlive the widget's use
    std::int64_t cursorMs() const { return cursorMs_; }
    void setCursorMs(std::int64_t unixMs);
    QSize sizeHint() const override { return {720, 130}; }

signals:
    void hovered(std::int64_t unixMs);
    void playRequested(std::int64_t unixMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect lineArea() const;
    std::int64_t msAtX(int x) const;
    int xAtMs(std::int64_t unixMs) const;
    void rebuildColumns();

    const RecordingDay* day_ = nullptr;
    std::int64_t dayStartMs_ = 0;
    std::int64_t cursorMs_ = 0;
    std::vector<float> activityColumns_; // the most activity in each pixel column's time
};

} // namespace app
