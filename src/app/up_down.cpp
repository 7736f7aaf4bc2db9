/*
 * Steps a whole number in a linked line edit, by clicks on an upper and a lower arrow half or by
 * the Up and Down keys pressed in the box. Both ways go through step(), which starts from the
 * box's text if that is a number, else from the stored position, and writes the result back.
 * Before the first show, setPosition only stores, so the box can be filled separately.
 */
#include "up_down.h"

#include "platform/str_to_int.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kFirstRepeatMs = 400;
constexpr int kRepeatMs = 60;
}

TUpDown::TUpDown(QWidget* parent) : QWidget(parent), repeat_(new QTimer(this))
{
    setFocusPolicy(Qt::NoFocus);
    // Each tick sets the shorter interval, so a held button steps at once, again after 400 ms,
    // then about every 60 ms.
    connect(repeat_, &QTimer::timeout, this, [this] {
        repeat_->setInterval(kRepeatMs);
        if (pressed_ != 0)
            step(pressed_);
    });
}

void TUpDown::setAssociate(QLineEdit* box)
{
    if (box_)
        box_->removeEventFilter(this);
    box_ = box;
    if (box_)
        box_->installEventFilter(this);
}

void TUpDown::setPosition(int value)
{
    position_ = cut16(value);
    if (shown_)
        writeToBox();
}

void TUpDown::step(int direction)
{
    // Counted in 64 bits, so a step past the largest 32-bit number cannot wrap. The clamp pulls a
    // typed number outside the range to the nearest limit: with max_ at 100, 250 becomes 100 even
    // on a step up.
    const std::int64_t next = currentValue() + (direction > 0 ? 1 : -1);
    position_ = static_cast<int>(std::clamp<std::int64_t>(next, min_, max_));
    writeToBox();
}

std::int64_t TUpDown::currentValue() const
{
    if (box_) {
        if (auto typed = platform::tryStrToInt(box_->text()))
            return *typed;
    }
    return position_;
}

void TUpDown::writeToBox()
{
    if (box_)
        box_->setText(QString::number(position_)); // plain digits: the box must stay a valid number
}

void TUpDown::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Linking writes the position into the box, unless the box already shows a number
    // this 16-bit position stands for: a larger value loaded into the box is kept whole.
    if (box_) {
        // A box loaded with 70000 matches position 4464 (70000 - 65536) and keeps its 70000.
        if (auto shown = platform::tryStrToInt(box_->text()); shown && cut16(*shown) == position_)
            return;
    }
    writeToBox();
}

void TUpDown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int half = height() / 2;
    // An odd pixel goes to the lower half, matching the split mousePressEvent uses: height 25
    // gives 12 and 13.
    const QRect halves[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    for (int i = 0; i < 2; ++i) {
        const int direction = i == 0 ? 1 : -1;
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = halves[i];
        button.state |= pressed_ == direction ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &painter, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = halves[i].adjusted(3, 2, -3, -2);
        style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown,
                               &arrow, &painter, this);
    }
}

void TUpDown::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return QWidget::mousePressEvent(event);
    pressed_ = event->position().y() < height() / 2 ? 1 : -1;
    step(pressed_);
    repeat_->start(kFirstRepeatMs);
    update();
}

void TUpDown::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = 0;
    repeat_->stop();
    update();
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == box_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        // Keypad arrows count too; with Shift, Ctrl or Alt held, the key goes on to the box.
        if (mods == Qt::NoModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            step(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
