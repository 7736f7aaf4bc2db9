// The program: the application object, the capture window class, the main window and
// the message loop.
#include "capwindow/capture_window_class.h"
#include "font_substitutes.h"
#include "platform/message_box.h"
#include "polite_endings.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("recorder")); // names its folders
    platform::setBoxTitle(QStringLiteral("影像錄影程式"));
    // Lets desktops match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Recorder"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.example.Recorder")));
    app::installFontSubstitutes();
    app::installPoliteEndings();
    // The toolkit's own texts (dialog buttons, the save dialog) in the program's language,
    // whatever the user's locale.
    QTranslator toolkitTexts;
    if (toolkitTexts.load(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
                          QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkitTexts);
    capwindow::registerCaptureWindowClass();

    TForm1 form;
    form.show();
    app::endWhenDestroyedFromOutside(&form);
    return QApplication::exec();
}
