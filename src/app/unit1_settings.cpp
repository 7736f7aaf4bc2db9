// The capture settings command: reads the capture window's setup, lets the user edit it
// in the settings dialog and sends it back when the dialog is confirmed.
#include "unit1.h"
#include "unit2.h"

#include "capture/capture_ops.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "ui_unit2.h"

#include <memory>

void TForm1::Button10Click()
{
    platform::runHandler([this] {
        if (capture::capCaptureGetSetup(CaptureWindowHandle, &CaptureSetup, capture::kCaptureParmsSize) == 0) {
            needsDevice(QStringLiteral("設定速度"));
            return;
        }
        // The dialog shows the user's own settings, not the length monitoring gives segments.
        if (monitoring())
            userSettings_.applyTo(CaptureSetup);

        // Made afresh for each opening, owned by the application (no parent), freed on return.
        auto dialog = std::make_unique<TForm2>(Form1->CaptureSetup);
        Form2 = dialog.get();
        struct ClearForm2 {
            ~ClearForm2() { Form2 = nullptr; }
        } clearForm2;

        // The nearest whole rate: 66667 µs opens as 15, not 14. An interval of 0 still ends
        // the handler with the division error.
        const std::uint32_t interval = CaptureSetup.dwRequestMicroSecPerFrame;
        const std::uint32_t roundedDown = platform::divide(1000000, interval);
        const std::uint32_t remainder = 1000000 - roundedDown * interval;
        const std::uint32_t rate = roundedDown + (remainder >= interval - remainder ? 1 : 0);
        Form2->ui->UpDown1->setPosition(TUpDown::cut16(rate));
        Form2->keepIntervalForRate(rate, interval);
        Form2->ui->UpDown2->setPosition(TUpDown::cut16(CaptureSetup.wNumVideoRequested));
        Form2->ui->UpDown3->setPosition(TUpDown::cut16(CaptureSetup.wTimeLimit));
        Form2->ui->Edit3->setText(QString::number(CaptureSetup.wTimeLimit));
        Form2->ui->Edit4->setText(QString::number(CaptureSetup.vKeyAbort));
        Form2->ui->CheckBox1->setChecked(CaptureSetup.fLimitEnabled == 1);
        Form2->ui->CheckBox2->setChecked(CaptureSetup.fMakeUserHitOKToCapture == 1);
        Form2->ui->CheckBox3->setChecked(CaptureSetup.fAbortLeftMouse == 1);
        Form2->ui->CheckBox4->setChecked(CaptureSetup.fAbortRightMouse == 1);
        Form2->ui->CheckBox5->setChecked(CaptureSetup.fStepCaptureAt2x == 1);

        if (Form2->exec() == QDialog::Accepted) {
            userSettings_.takeFrom(CaptureSetup);
            capture::capCaptureSetSetup(CaptureWindowHandle, &CaptureSetup, capture::kCaptureParmsSize);
        }
    });
}
