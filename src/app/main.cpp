// The program: the command line, the application object, the capture window class, the main
// window and the message loop. Without a window (--headless) the same main window runs unseen
// on Qt's offscreen platform, so monitoring goes through exactly the code it does on screen.
#include "activity/event_command.h"
#include "capwindow/engine/system_devices.h"
#include "command_line.h"
#include "event_listing.h"
#include "font_substitutes.h"
#include "no_questions.h"
#include "platform/message_box.h"
#include "polite_endings.h"
#include "service_status.h"
#include "startup/device_choices.h"
#include "startup/monitoring_start.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>
#include <QTranslator>

#include <chrono>
#include <cstdio>

namespace {

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Read before anything else is made: --help, --version and a mistake need no display.
    const app::CommandLine command = app::parseCommandLine(arguments);
    switch (command.outcome) {
    case app::CommandLine::Outcome::Help:
    case app::CommandLine::Outcome::Version:
        print(stdout, command.text);
        return app::kExitOk;
    case app::CommandLine::Outcome::Error:
        print(stderr, command.text);
        return app::kExitBadArguments;
    case app::CommandLine::Outcome::ListEvents:
        print(stdout, app::eventListing(command.events.folder, command.events.from, command.events.to));
        return app::kExitOk;
    case app::CommandLine::Outcome::Run:
        break;
    }
    const app::StartOptions& options = command.options;
    activity::setEventCommand(options.eventCommand.toStdString());
    const bool monitoring = !options.monitorFolder.isEmpty();
    if (options.headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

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
    if (options.headless) {
        // The log is all a service shows: its start, its status line and every warning.
        // QT_LOGGING_RULES still decides over these.
        QLoggingCategory::setFilterRules(QStringLiteral("recorder.start.info=true\nrecorder.status.info=true"));
        app::closeEveryDialogUnseen(&app);
    }

    startup::DeviceChoices choices;
    if (monitoring) {
        const std::shared_ptr<capwindow::DeviceHub> hub = capwindow::DeviceHub::processHub();
        if (!options.camera.isEmpty())
            capwindow::waitForCameraListings(); // a camera PipeWire is slow to list is still found by name
        const startup::ChoiceResult found =
            startup::findDeviceChoices(options, hub->devices(), hub->firstKey(), capwindow::soundChoicesAnswered);
        if (!found.error.isEmpty()) {
            print(stderr, QStringLiteral("recorder：%1\n").arg(found.error));
            return app::kExitBadArguments;
        }
        choices = found.choices;
    }
    auto answers = std::make_shared<startup::ScriptedAnswers>();
    answers->headless = options.headless;
    startup::registerCaptureWindowClassFor(answers);

    TForm1 form;
    if (!options.headless) {
        form.show();
        app::endWhenDestroyedFromOutside(&form);
    }
    if (monitoring) {
        new app::ServiceStatus(form, options.monitorFolder, std::chrono::minutes(1));
        if (options.headless) {
            if (!startup::startMonitoring(form, options, choices, *answers))
                return app::kExitFailed;
        } else {
            // Once the window is up, as if its buttons had been pressed.
            QTimer::singleShot(0, &form, [&] { startup::startMonitoring(form, options, choices, *answers); });
        }
    }
    return QApplication::exec();
}
