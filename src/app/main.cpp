// The program: the application object, the capture window class, the main window and
// the message loop.
#include "capwindow/capture_window_class.h"
#include "font_substitutes.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("recorder"));
    // Lets desktops match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Recorder"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.example.Recorder")));
    app::installFontSubstitutes();
    capwindow::registerCaptureWindowClass();

    TForm1 form;
    form.show();
    return QApplication::exec();
}
