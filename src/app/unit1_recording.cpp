// Single recordings: choose the file, start (button or F1), stop (button or F4).
#include "capture/capture_ops.h"
#include "capture_window_defaults.h"
#include "panel_status_bar.h"
#include "platform/virtual_keys.h"
#include "save_dialog_settings.h"
#include "ui_unit1.h"
#include "unit1.h"

#include <QFileDialog>

#include <memory>

using namespace capture;

void TForm1::Button8Click()
{
    std::unique_ptr<QFileDialog> dialog(app::makeSaveDialog(this, lastCaptureFileName_));
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    lastCaptureFileName_ = chosen.first();
    // The whole name goes to the capture window, however long: a cut name would record
    // into a different file than the one chosen.
    const QByteArray name = lastCaptureFileName_.toUtf8();
    capFileSetCaptureFile(CaptureWindowHandle, name.constData());
}

void TForm1::Button6Click()
{
    if (CaptureWindowHandle != 0)
        ui->StatusBar1->setPanelText(0, app::recordingText());
    ui->StatusBar1->repaintNow();

    if (capCaptureGetSetup(CaptureWindowHandle, &CaptureSetup, sizeof CaptureSetup) != 0) {
        CaptureSetup.vKeyAbort = platform::vk::F4;
        capCaptureSetSetup(CaptureWindowHandle, &CaptureSetup, sizeof CaptureSetup);
    }
    capCaptureSequence(CaptureWindowHandle);
}

void TForm1::Button7Click()
{
    capCaptureStop(CaptureWindowHandle);
}
