#include "save_dialog_settings.h"

#include <QDir>
#include <QFileDialog>

namespace app {

QString aviNameFilter()
{
    // Shown as "*.AVI" (details hidden); the set pattern matches any case of "avi".
    return QStringLiteral("*.AVI (*.[aA][vV][iI])");
}

QFileDialog* makeSaveDialog(QWidget* parent, const QString& lastName)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("SaveDialog1"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Choosing an existing file asks first: it is replaced only after a yes.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(aviNameFilter());
    dialog->setDefaultSuffix(QStringLiteral("avi")); // a name typed without it still makes an AVI file
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QStringLiteral("設定檔名 - 影像錄影程式"));
    if (lastName.isEmpty()) {
        dialog->setDirectory(QDir::homePath());
    } else {
        dialog->setDirectory(QFileInfo(lastName).absolutePath());
        dialog->selectFile(lastName);
    }
    return dialog;
}

} // namespace app
