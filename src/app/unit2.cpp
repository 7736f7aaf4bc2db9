#include "unit2.h"

#include "button_glyphs.h"
#include "platform/message_box.h"
#include "platform/str_to_int.h"
#include "platform/virtual_keys.h"
#include "ui_unit2.h"

#include <QKeyEvent>

#include <optional>

TForm2* Form2 = nullptr;

namespace {

constexpr int kDesignedLeft = 192;
constexpr int kDesignedTop = 107;
constexpr std::uint32_t kMaxRate = 1000000; // frames per second; the interval is 1000000 / rate

// The controls' own font: "新細明體", characters 16 pixels high whatever the screen's
// resolution (the form description can only give point sizes).
QFont mingFont()
{
    QFont font(QStringLiteral("新細明體"));
    font.setPixelSize(16);
    return font;
}

// Keys the dialog keeps for itself even while the abort-key box has the focus: Tab and
// Shift+Tab move the focus; Enter and Esc pressed alone press OK and Cancel.
bool isDialogKey(const QKeyEvent& event)
{
    const auto mods = event.modifiers() & ~Qt::KeypadModifier;
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return (mods & ~Qt::ShiftModifier) == Qt::NoModifier;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: return mods == Qt::NoModifier;
    default: return false;
    }
}

} // namespace

TForm2::TForm2(capture::CAPTUREPARMS& setup, QWidget* parent)
    : QDialog(parent), ui(new Ui::TForm2), setup_(setup)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    move(kDesignedLeft, kDesignedTop);

    const QFont font = mingFont();
    for (QWidget* control : findChildren<QWidget*>()) {
        if (!qobject_cast<TUpDown*>(control))
            control->setFont(font);
    }
    // Labels size themselves to their text, growing to the right.
    for (QLabel* label : {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5, ui->Label6})
        label->adjustSize();

    ui->BitBtn1->setIcon(okButtonGlyph());
    ui->BitBtn2->setIcon(cancelButtonGlyph());
    ui->BitBtn1->setIconSize(QSize(18, 18));
    ui->BitBtn2->setIconSize(QSize(18, 18));

    ui->UpDown1->setAssociate(ui->Edit1);
    ui->UpDown2->setAssociate(ui->Edit2);
    ui->UpDown3->setAssociate(ui->Edit3);

    ui->Edit4->installEventFilter(this);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
    connect(ui->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    ui->Edit1->setFocus();
}

TForm2::~TForm2()
{
    delete ui;
}

void TForm2::Edit4KeyDown(std::uint16_t& Key, Qt::KeyboardModifiers /*Shift*/)
{
    ui->Edit4->setText(QString::number(Key));
}

void TForm2::BitBtn1Click()
{
    // Every box is checked before anything is written, so a rejected OK leaves the setup
    // exactly as it was read.
    auto number = [](QLineEdit* box) -> std::optional<std::int32_t> {
        auto value = platform::tryStrToInt(box->text());
        if (!value) {
            platform::showErrorReport(QStringLiteral("'%1' is not a valid integer value").arg(box->text()));
            box->setFocus();
        }
        return value;
    };

    const auto rate = number(ui->Edit1);
    if (!rate)
        return;
    const auto unsignedRate = static_cast<std::uint32_t>(*rate);
    if (unsignedRate < 1 || unsignedRate > kMaxRate) {
        platform::showErrorReport(QStringLiteral("「%1」不是有效的速度（每秒 1 到 %2 格）")
                                      .arg(ui->Edit1->text())
                                      .arg(kMaxRate));
        ui->Edit1->setFocus();
        return;
    }
    const auto buffers = number(ui->Edit2);
    if (!buffers)
        return;
    const auto timeLimit = number(ui->Edit3);
    if (!timeLimit)
        return;
    const auto abortKey = number(ui->Edit4);
    if (!abortKey)
        return;

    auto flag = [](const QCheckBox* box) -> std::uint32_t { return box->isChecked() ? 1 : 0; };
    setup_.dwRequestMicroSecPerFrame = openedIntervalUs_ != 0 && unsignedRate == openedRate_
                                           ? openedIntervalUs_
                                           : kMaxRate / unsignedRate;
    setup_.fMakeUserHitOKToCapture = flag(ui->CheckBox2);
    setup_.wNumVideoRequested = static_cast<std::uint32_t>(*buffers);
    setup_.wTimeLimit = static_cast<std::uint32_t>(*timeLimit);
    setup_.vKeyAbort = static_cast<std::uint32_t>(*abortKey);
    setup_.fLimitEnabled = flag(ui->CheckBox1);
    setup_.fAbortLeftMouse = flag(ui->CheckBox3);
    setup_.fAbortRightMouse = flag(ui->CheckBox4);
    setup_.fStepCaptureAt2x = flag(ui->CheckBox5);
    accept();
}

void TForm2::keepIntervalForRate(std::uint32_t rate, std::uint32_t intervalUs)
{
    openedRate_ = rate;
    openedIntervalUs_ = intervalUs;
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Edit4 && event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (isDialogKey(*keyEvent))
            return false;
        std::uint16_t key = platform::virtualKeyFromQtKey(
            keyEvent->key(), keyEvent->modifiers().testFlag(Qt::KeypadModifier));
        if (key != 0)
            Edit4KeyDown(key, keyEvent->modifiers());
        return true; // the box is read-only: the key has done its job
    }
    return QDialog::eventFilter(watched, event);
}
