#include "capwindow/session/abort_watch.h"

#include "platform/virtual_keys.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace capwindow {

namespace {
// The keys and buttons belong to the program's windows, not to its dialogs: Esc in a dialog
// cancels the dialog, and a click there answers it. Only deliveries to widgets count; what
// the window system hands a top-level window goes on to one of its widgets.
bool countsForAbort(QObject* watched)
{
    const auto* widget = qobject_cast<QWidget*>(watched);
    return widget && !qobject_cast<const QDialog*>(widget->window());
}
} // namespace

AbortWatch::AbortWatch(Trigger trigger, QObject* parent) : QObject(parent), trigger_(std::move(trigger)) {}

AbortWatch::~AbortWatch() { disarm(); }

void AbortWatch::arm(const AbortSettings& settings)
{
    settings_ = settings;
    if (!armed_ && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    armed_ = true;
}

void AbortWatch::disarm()
{
    if (armed_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    armed_ = false;
}

bool AbortWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (!armed_ || !countsForAbort(watched))
        return QObject::eventFilter(watched, event);
    // An event that a widget ignores travels on to its parents as a new delivery; the
    // trigger may therefore run more than once for one press, which the recorder allows.
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const std::uint16_t code =
            platform::virtualKeyFromQtKey(key->key(), key->modifiers().testFlag(Qt::KeypadModifier));
        if (settings_.virtualKey != 0 && code == settings_.virtualKey)
            trigger_(StopReason::AbortKey);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->button() == Qt::LeftButton && settings_.leftMouse)
            || (mouse->button() == Qt::RightButton && settings_.rightMouse))
            trigger_(StopReason::AbortMouse);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace capwindow
