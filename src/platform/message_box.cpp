/*
 * Shows the program's modal boxes and turns errors thrown by event handlers into one of them.
 * runHandler() passes a caught error's message to showErrorReport(), which has errorReportText()
 * finish its punctuation. The title set through setBoxTitle() is shared by the error report and
 * the question before a recording.
 */
#include "platform/message_box.h"

#include "platform/errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {
QString& storedBoxTitle()
{
    static QString title; // UI thread only
    return title;
}
} // namespace

void setBoxTitle(const QString& title)
{
    storedBoxTitle() = title;
}

QString boxTitle()
{
    return storedBoxTitle().isEmpty() ? QApplication::applicationName() : storedBoxTitle();
}

// Only ASCII characters after "." in code order get a full stop: "Failed" becomes "Failed.", while
// "Failed!" and "Failed." stay as they are.
QString errorReportText(const QString& message)
{
    // A Chinese text ends with its own punctuation.
    if (!message.isEmpty() && message.back() > QChar(u'.') && message.back().unicode() < 0x80)
        return message + QChar(u'.');
    return message;
}

void showErrorReport(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, boxTitle(),
                    errorReportText(message), QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("errorReport"));
    box.exec();
}

void showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}

void runHandler(const std::function<void()>& handler)
{
    // Only HandlerError and the types derived from it are caught; any other exception passes on to
    // the caller.
    try {
        handler();
    } catch (const HandlerError& error) {
        showErrorReport(error.message());
    }
}

bool askToStartCapture(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, boxTitle(), QStringLiteral("按「確定」開始錄影，按「取消」放棄。"),
                    QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("確定"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    // Compares with the button itself, so dismissing the box in any other way counts as a refusal.
    return box.clickedButton() == ok;
}

} // namespace platform
