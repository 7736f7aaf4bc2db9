// The main window: its making from the form description, the wiring of its events to the
// commands, the key preview and the link label. The commands themselves live in
// unit1_device.cpp, unit1_recording.cpp, unit1_status.cpp, unit1_monitoring.cpp and
// unit1_settings.cpp.
#include "unit1.h"

#include "panel_status_bar.h"
#include "home_page.h"
#include "platform/shell_open.h"
#include "storage/segment_name.h"
#include "platform/virtual_keys.h"
#include "storage/segment_folder.h"
#include "ui_unit1.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

TForm1* Form1 = nullptr;
platform::HWND CaptureWindowHandle = 0;

namespace {


// The form font: 12 pixels high whatever the screen's resolution. The form description
// can only give point sizes, so the pixel sizes are set here.
QFont formFont()
{
    QFont font(QStringLiteral("細明體"));
    font.setPixelSize(12);
    return font;
}

QFont buttonFontArial()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    return font;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(new Ui::TForm1)
{
    Form1 = this;
    ui->setupUi(this);

    setWindowTitle(QStringLiteral("影像錄影程式 ") + app::homePageAddress());
    move(162, 105);

    setFont(formFont());
    QFont bold = formFont();
    bold.setBold(true);
    ui->Label5->setFont(bold);
    ui->Button6->setFont(buttonFontArial());
    ui->Button7->setFont(buttonFontArial());

    ui->Label5->setText(QStringLiteral("程式來源 ") + app::homePageAddress());
    // Monitoring segments go to the "capture" folder of the user's home folder by default.
    ui->Edit1->setText(storage::initialMonitoringFolder());

    ui->StatusBar1->addPanel(100, QStringLiteral("未連上裝置"));
    ui->StatusBar1->addPanel(80);
    ui->StatusBar1->addPanel(0); // notices: where the last recording went, why monitoring waits
    placeBottomBars();
    panelLimit_ = ui->Panel1->size();
    // Labels are drawn on the window itself, under every child window: a large preview
    // covers them instead of being painted over.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        label->lower();

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    Timer2 = new QTimer(this);
    Timer2->setInterval(100);

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(ui->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(ui->Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(ui->Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(ui->CheckBox1, &QCheckBox::toggled, this, [this](bool on) { setLoopRecording(on, keepDays_); });
    connect(ui->Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    connect(ui->Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
    connect(ui->Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);

    // Key preview and the link label's click: seen for every widget of the application,
    // kept to this window's own widgets in eventFilter().
    qApp->installEventFilter(this);

    Timer2->start();
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
    if (Form1 == this)
        Form1 = nullptr;
    delete ui;
}

void TForm1::placeBottomBars()
{
    const int barHeight = ui->StatusBar1->height();
    ui->StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);
    const int labelHeight = ui->Label5->height();
    ui->Label5->setGeometry(0, height() - barHeight - labelHeight, width(), labelHeight);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBottomBars();
}

bool TForm1::belongsToThisWindow(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && widget->window() == this;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (belongsToThisWindow(watched))
            previewKeyPress(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
        break;
    case QEvent::KeyRelease:
        if (belongsToThisWindow(watched))
            keyInFlight_ = nullptr;
        break;
    case QEvent::MouseButtonPress:
        if (watched == ui->Label5 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            label5Pressed_ = true;
        break;
    case QEvent::MouseButtonRelease:
        if (watched == ui->Label5 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            const bool inside =
                ui->Label5->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            const bool clicked = label5Pressed_ && inside;
            label5Pressed_ = false;
            if (clicked)
                Label5Click();
        }
        break;
    default:
        break;
    }
    return false; // the previewed event always goes on to its receiver
}

void TForm1::previewKeyPress(QWidget* receiver, QKeyEvent* event)
{
    // A key the focused control ignores travels up to its parents and passes this filter
    // again: it is previewed only once, where it was first delivered.
    if (event == keyInFlight_ && keyInFlightAt_ && receiver == keyInFlightAt_->parentWidget()) {
        keyInFlightAt_ = receiver;
        return;
    }
    // Under X the first key press after start is delivered twice to the same widget. One
    // physical press carries one window-system time, so a press seen again with the same
    // time and key is the same press (synthetic events have time 0 and are never merged).
    if (event->timestamp() != 0 && event->timestamp() == lastPressTimestamp_ && event->key() == lastPressKey_)
        return;
    keyInFlight_ = event;
    keyInFlightAt_ = receiver;
    lastPressTimestamp_ = event->timestamp();
    lastPressKey_ = event->key();

    std::uint16_t key = platform::virtualKeyFromQtKey(
        event->key(), event->modifiers().testFlag(Qt::KeypadModifier));
    if (key != 0)
        FormKeyDown(key, event->modifiers());

    // The character the key makes, byte by byte as the capture window would see it. Esc,
    // Enter, Tab and Backspace make their control characters whatever the key event says.
    QByteArray characters;
    switch (event->key()) {
    case Qt::Key_Escape:
        characters = QByteArray(1, '\x1b');
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        characters = QByteArray(1, '\r');
        break;
    case Qt::Key_Backspace:
        characters = QByteArray(1, '\b');
        break;
    case Qt::Key_Tab:
        characters = QByteArray(1, '\t');
        break;
    default:
        characters = event->text().toUtf8();
        break;
    }
    for (char ch : characters)
        FormKeyPress(ch);

    // Alt+F4 keeps the window system's meaning once previewed: the stop has gone out,
    // now the window closes. (A window manager that takes Alt+F4 itself closes it anyway.)
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_F4 && held == Qt::AltModifier)
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm1::FormKeyDown(std::uint16_t& Key, Qt::KeyboardModifiers)
{
    if (Key == platform::vk::F1)
        Button6Click();
    else if (Key == platform::vk::F4)
        Button7Click();
}

void TForm1::Label5Click()
{
    if (!app::openHomePage())
        showNotice(QStringLiteral("無法開啟：") + app::homePageAddress());
}
