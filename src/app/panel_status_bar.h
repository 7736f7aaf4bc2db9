#pragma once
// A status bar made of text panels side by side, each with its own width; the last panel
// reaches to the right edge. Setting a panel's text to what it already shows changes
// nothing; repaintNow() redraws the whole bar at once and is counted, so the status line
// can be checked for the redraws it forces. A text too long for its panel is shortened in
// its quoted part 「…」 first (a path, typically), so that what is said around it stays whole.
#include <QString>
#include <QWidget>

#include <vector>

class PanelStatusBar : public QWidget {
    Q_OBJECT

public:
    explicit PanelStatusBar(QWidget* parent = nullptr);

    void addPanel(int width, const QString& text = {});
    int panelCount() const { return static_cast<int>(panels_.size()); }
    int panelWidth(int index) const;
    // Widens or narrows a panel (not the last, which takes what the others leave).
    void setPanelWidth(int index, int width);

    QString panelText(int index) const;
    // Stores the text and schedules a redraw of that panel, unless it is already shown.
    void setPanelText(int index, const QString& text);

    // Redraws the whole bar immediately.
    void repaintNow();
    int forcedRepaints() const { return forcedRepaints_; }

    // Where panel `index` is drawn, in the bar's coordinates.
    QRect panelRect(int index) const;

    QSize sizeHint() const override;

    // What a panel `width` pixels wide shows of `text`.
    QString fitted(const QString& text, int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Panel {
        int width = 0;
        QString text;
    };
    std::vector<Panel> panels_;
    int forcedRepaints_ = 0;
};
