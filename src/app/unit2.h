#pragma once
// The capture settings dialog: frame rate, buffers, time limit, abort key and the capture
// flags of the capture setup. Its controls come from unit2.ui. The dialog keeps no values
// of its own: Button10Click loads the controls, and the OK command writes the confirmed
// values into the setup record the dialog was made for (the main window's CaptureSetup).
#include "capture/capture_records.h"

#include <QDialog>

#include <cstdint>

namespace Ui {
class TForm2;
}

class TForm2 : public QDialog {
    Q_OBJECT

public:
    // `setup` is the record the OK command writes into; it must outlive the dialog.
    explicit TForm2(capture::CAPTUREPARMS& setup, QWidget* parent = nullptr);
    ~TForm2() override;

    Ui::TForm2* ui; // the controls, under the names of the form description

    // A key-down that reached Edit4: shows the key's virtual-key code. Key is left unchanged.
    void Edit4KeyDown(std::uint16_t& Key, Qt::KeyboardModifiers Shift);
    // OK: checks every box, then writes the nine fields and closes the dialog as confirmed.
    // An invalid box is reported, gets the focus, and nothing is written.
    void BitBtn1Click();

    // The rate the dialog opened with, for the interval it was rounded from: while the rate
    // box still shows it, OK keeps that interval (15 fps stays 66667 µs, not 1000000 / 15).
    void keepIntervalForRate(std::uint32_t rate, std::uint32_t intervalUs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    capture::CAPTUREPARMS& setup_;
    std::uint32_t openedRate_ = 0;
    std::uint32_t openedIntervalUs_ = 0;
};

// The dialog of the current opening, while Button10Click shows it; null otherwise.
extern TForm2* Form2;
