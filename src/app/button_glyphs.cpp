/*
 * Draws the tick and the cross of the dialog buttons as icons in code, with no image files. A path
 * function gives the outline in pixel coordinates, and makeIcon renders it twice, coloured for the
 * normal state and engraved for the disabled one. Both outlines are laid out for the 18 pixel
 * square, so a change of kGlyphSize needs new coordinates too.
 */
#include "button_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kGlyphSize = 18;

QPainterPath tickPath()
{
    QPainterPath path;
    path.moveTo(2, 9);
    path.lineTo(5, 6);
    path.lineTo(8, 9);
    path.lineTo(14, 2);
    path.lineTo(17, 5);
    path.lineTo(8, 15);
    path.closeSubpath();
    return path;
}

QPainterPath crossPath()
{
    // The inner corners lie 2 px from the centre (9, 9), such as (9, 7) above it and (11, 9) to
    // its right.
    QPainterPath path;
    // Two bars of 4 px crossing at the centre.
    const QPointF corners[] = {{3, 5}, {5, 3}, {9, 7}, {13, 3}, {15, 5}, {11, 9},
                               {15, 13}, {13, 15}, {9, 11}, {5, 15}, {3, 13}, {7, 9}};
    path.moveTo(corners[0]);
    for (const auto& corner : corners)
        path.lineTo(corner);
    path.closeSubpath();
    return path;
}

QPixmap drawGlyph(const QPainterPath& shape, const QColor& fill, const QColor& edge)
{
    QPixmap pixmap(kGlyphSize, kGlyphSize);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawPath(shape);
    return pixmap;
}

// The disabled form: the outline in grey over a white copy shifted by one pixel, so it
// looks engraved like the other disabled captions.
QPixmap drawDisabled(const QPainterPath& shape)
{
    QPixmap pixmap(kGlyphSize, kGlyphSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    // The white copy goes first, so that the grey outline covers it where the two cross.
    painter.drawPath(shape.translated(1, 1));
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    painter.drawPath(shape);
    return pixmap;
}

QIcon makeIcon(const QPainterPath& shape, const QColor& fill, const QColor& edge)
{
    QIcon icon;
    // Qt derives the states not given here, such as the one under the mouse, from these pixmaps.
    icon.addPixmap(drawGlyph(shape, fill, edge), QIcon::Normal);
    icon.addPixmap(drawDisabled(shape), QIcon::Disabled);
    return icon;
}

} // namespace

QIcon okButtonGlyph()
{
    return makeIcon(tickPath(), QColor(0, 160, 0), QColor(0, 96, 0));
}

QIcon cancelButtonGlyph()
{
    return makeIcon(crossPath(), QColor(224, 0, 0), QColor(128, 0, 0));
}
