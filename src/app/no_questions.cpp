/*
 * Rejects dialogs as they are shown, so that a run with no one watching does not wait for an
 * answer. A filter on the application object sees each Show event, logs the dialog's text and
 * queues the rejection.
 */
#include "no_questions.h"

#include "log.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

namespace app {
namespace {

class DialogCloser : public QObject {
public:
    explicit DialogCloser(QObject* owner) : QObject(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog)
            return false;
        const auto* box = qobject_cast<QMessageBox*>(dialog);
        const QString said = box ? box->text() : dialog->windowTitle();
        qCWarning(lcApp).noquote() << "a box would have asked, with no one to answer; closed unanswered:" << said;
        // Closed from the event loop the dialog runs: exec() then returns Rejected.
        QPointer<QDialog> guarded(dialog);
        // The guarded pointer turns null if the dialog is destroyed before the queued call runs.
        QMetaObject::invokeMethod(
            this, [guarded] { if (guarded) guarded->reject(); }, Qt::QueuedConnection);
        // The Show event still goes on to the dialog as usual.
        return false;
    }
};

} // namespace

void closeEveryDialogUnseen(QObject* owner) { qApp->installEventFilter(new DialogCloser(owner)); }

} // namespace app
