#include "capwindow/capture_services.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace capwindow {

bool askToStartCapture(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, platform::boxTitle(),
                    QStringLiteral("按「確定」開始錄影，按「取消」放棄。"), QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("確定"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok;
}

} // namespace capwindow
