// Single recordings: choose the file, start (button or F1), stop (button or F4).
#include "capture/capture_ops.h"
#include "capture_window_defaults.h"
#include "panel_status_bar.h"
#include "platform/file_names.h"
#include "platform/virtual_keys.h"
#include "save_dialog_settings.h"
#include "ui_unit1.h"
#include "unit1.h"

#include <QFileDialog>
#include <QFileInfo>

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
    // The dialog asked before an existing file was chosen: only that file may be replaced,
    // and only by the next recording.
    const bool replacing = QFileInfo(lastCaptureFileName_).isFile();
    // The whole name goes to the capture window, however long: a cut name would record
    // into a different file than the one chosen. A refused name is said by the capture
    // window's error report, and the last good one stays in force.
    const QByteArray name = platform::fileNameOf(lastCaptureFileName_);
    const LRESULT accepted = replacing ? capFileSetCaptureFileReplacing(CaptureWindowHandle, name.constData())
                                       : capFileSetCaptureFile(CaptureWindowHandle, name.constData());
    // Chosen before a device is open, it is checked when the first recording starts.
    if (accepted != 0 || CaptureWindowHandle == 0) {
        singleFileChosen_ = true;
        singleFileName_ = name;
        singleFileWindow_ = CaptureWindowHandle;
        mayReplaceSingleFile_ = replacing;
    }
}

void TForm1::Button6Click()
{
    // Monitoring owns the device's recordings until it is stopped.
    if (monitoring()) {
        showMonitoringNotice(QStringLiteral("請先停止監視再錄影"));
        return;
    }
    if (deviceOpen())
        ui->StatusBar1->setPanelText(0, app::recordingText());
    ui->StatusBar1->repaintNow();
    if (!needsDevice(QStringLiteral("錄影")))
        return;

    // F4 stops, and the limit and confirmation are the user's own: never the length a
    // monitoring left in the window.
    userSettings_.setAbortKey(platform::vk::F4);
    if (capCaptureGetSetup(CaptureWindowHandle, &CaptureSetup, sizeof CaptureSetup) != 0) {
        userSettings_.applyTo(CaptureSetup);
        capCaptureSetSetup(CaptureWindowHandle, &CaptureSetup, sizeof CaptureSetup);
    }
    if (CaptureWindowHandle != 0) {
        // The window keeps the name last set, which may be a monitoring segment's: hand it
        // the single-recording file again. A name that is no longer accepted records nothing.
        origin_ = RecordingOrigin::Single;
        if (!singleFileChosen_ && (singleFileWindow_ != CaptureWindowHandle || singleFileName_.isEmpty())) {
            // No file of this window known (it was made elsewhere): it keeps its own name.
            capCaptureSequence(CaptureWindowHandle);
            return;
        }
        const QByteArray& name = singleFileName_;
        const bool replacing = mayReplaceSingleFile_;
        if ((replacing ? capFileSetCaptureFileReplacing(CaptureWindowHandle, name.constData())
                       : capFileSetCaptureFile(CaptureWindowHandle, name.constData())) == 0)
            return;
        if (capCaptureSequence(CaptureWindowHandle) != 0 && replacing)
            mayReplaceSingleFile_ = false;
        return;
    }
    capCaptureSequence(CaptureWindowHandle);
}

void TForm1::Button7Click()
{
    // During monitoring this ends the running segment; the next one starts where it ended.
    capCaptureStop(recordingWindow());
}
