/*
 * Keeps a row of text panels in one vector and paints them itself. A panel's place is not stored:
 * panelRect() works it out from the widths before it, for painting as well as for the partial
 * redraw after a text change. Changes go through update(), which only schedules a paint, while
 * repaintNow() paints before it returns. Text is kept whole and shortened by fitted() while
 * painting, so a widened panel shows more of it again.
 */
#include "panel_status_bar.h"

#include <QApplication>
#include <QPainter>
#include <qdrawutil.h>

namespace {
constexpr int kTextMargin = 3;
constexpr int kPanelGap = 2;
} // namespace

PanelStatusBar::PanelStatusBar(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // The bar draws with the system's own status-bar font, not the font of the form it sits
    // on: every property is set, so nothing is inherited from the parent.
    const QFont system = QApplication::font("QStatusBar");
    QFont own(system.families(), -1, system.weight(), system.italic());
    // A QFont has its size in pixels or in points and reports -1 for the other, so only the one in
    // use is copied.
    if (system.pixelSize() > 0)
        own.setPixelSize(system.pixelSize());
    else
        own.setPointSizeF(system.pointSizeF());
    setFont(own);
}

void PanelStatusBar::addPanel(int width, const QString& text)
{
    panels_.push_back({width, text});
    update();
}

int PanelStatusBar::panelWidth(int index) const
{
    return index >= 0 && index < panelCount() ? panels_[static_cast<size_t>(index)].width : 0;
}

void PanelStatusBar::setPanelWidth(int index, int width)
{
    if (index < 0 || index >= panelCount() || panels_[static_cast<size_t>(index)].width == width)
        return;
    panels_[static_cast<size_t>(index)].width = width;
    // A new width moves the panels to the right of this one, so the whole bar is redrawn and not
    // one rectangle.
    update();
}

QString PanelStatusBar::panelText(int index) const
{
    return index >= 0 && index < panelCount() ? panels_[static_cast<size_t>(index)].text : QString();
}

void PanelStatusBar::setPanelText(int index, const QString& text)
{
    if (index < 0 || index >= panelCount())
        return;
    Panel& panel = panels_[static_cast<size_t>(index)];
    if (panel.text == text)
        return;
    panel.text = text;
    update(panelRect(index));
}

void PanelStatusBar::repaintNow()
{
    ++forcedRepaints_;
    repaint();
}

QRect PanelStatusBar::panelRect(int index) const
{
    if (index < 0 || index >= panelCount())
        return {};
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += panels_[static_cast<size_t>(i)].width;
    // With widths 100 and 50 the first panel covers pixels 0 to 97, two stay free, and the second
    // starts at 100. The last one runs to the bar's edge whatever its own width says.
    const bool last = index == panelCount() - 1;
    const int right = last ? width() : left + panels_[static_cast<size_t>(index)].width;
    // Panels are separated by a small gap and leave a thin border at top and bottom.
    return QRect(QPoint(left, 2), QPoint(right - (last ? 1 : kPanelGap + 1), height() - 1));
}

QSize PanelStatusBar::sizeHint() const
{
    int total = 0;
    for (const Panel& panel : panels_)
        total += panel.width;
    return {total, 19};
}

QString PanelStatusBar::fitted(const QString& text, int width) const
{
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const qsizetype open = text.indexOf(u'「');
    const qsizetype close = open < 0 ? -1 : text.indexOf(u'」', open + 1);
    // There must be something between the quotes to shorten. At width 200, with 60 taken up to 「
    // and 40 from 」 on, 100 pixels are left for the middle; if that is no more than two ellipses
    // wide, the text is cut at its end instead.
    if (close > open + 1) {
        const QString before = text.left(open + 1);
        const QString after = text.mid(close);
        const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        if (room > metrics.horizontalAdvance(QStringLiteral("…")) * 2)
            return before + metrics.elidedText(text.mid(open + 1, close - open - 1), Qt::ElideMiddle, room) + after;
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}

void PanelStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    for (int i = 0; i < panelCount(); ++i) {
        const QRect box = panelRect(i);
        // A width of 2 or less is used up by the gap, and the last panel has nothing left once the
        // others fill the bar.
        if (box.width() <= 0)
            continue;
        qDrawShadePanel(&painter, box, palette(), /*sunken=*/true, 1);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect textBox = box.adjusted(kTextMargin, 0, -kTextMargin, 0);
        const QString shown = fitted(panels_[static_cast<size_t>(i)].text, textBox.width());
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}
