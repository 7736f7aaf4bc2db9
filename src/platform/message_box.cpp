#include "platform/message_box.h"

#include "platform/errors.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

QString errorReportText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + QChar(u'.');
    return message;
}

void showErrorReport(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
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
    try {
        handler();
    } catch (const HandlerError& error) {
        showErrorReport(error.message());
    }
}

} // namespace platform
