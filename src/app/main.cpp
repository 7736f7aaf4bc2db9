// The program: the command line, the application object, the capture window class, the main
// window and the message loop. Without a window (--headless) the same main window runs unseen
// on Qt's offscreen platform, so monitoring goes through exactly the code it does on screen.
#include "activity/event_command.h"
#include "capwindow/engine/system_devices.h"
#include "command_line.h"
#include "display_check.h"
#include "event_listing.h"
#include "font_substitutes.h"
#include "last_file_on_exit.h"
#include "log_lines.h"
#include "no_questions.h"
#include "platform/message_box.h"
#include "polite_endings.h"
#include "service_notify.h"
#include "service_status.h"
#include "startup/device_choices.h"
#include "startup/encoding_choice.h"
#include "startup/monitoring_start.h"
#include "storage/monitor_lock.h"
#include "platform/file_names.h"
#include "unit1.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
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

// How often the status line is written: RECORDER_STATUS_SECONDS, a minute by default.
std::chrono::seconds statusInterval()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("RECORDER_STATUS_SECONDS", &ok);
    return std::chrono::seconds(ok && seconds > 0 ? seconds : 60);
}

// Why the program cannot start: an error line of the journal under systemd.
void printError(const QString& text)
{
    const QByteArray bytes = app::errorLines(text);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    app::installLogLines();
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
        printError(command.text);
        return app::kExitBadArguments;
    case app::CommandLine::Outcome::ListCodecs:
        print(stdout, startup::codecListText());
        return app::kExitOk;
    case app::CommandLine::Outcome::ListEvents:
        print(stdout, app::eventListing(command.events.folder, command.events.from, command.events.to));
        return app::kExitOk;
    case app::CommandLine::Outcome::Run:
        break;
    }
    const app::StartOptions& options = command.options;
    activity::setEventCommand(options.eventCommand.toStdString());
    const bool monitoring = !options.monitorFolder.isEmpty();
    // One folder, one monitor: a second copy is told who monitors it already.
    if (monitoring) {
        if (const auto other = storage::folderMonitoredBy(platform::fileNameOf(options.monitorFolder).toStdString())) {
            printError(QStringLiteral("recorder：%1\n")
                           .arg(QString::fromStdString(storage::folderMonitoredText(options.monitorFolder.toStdString(), *other))));
            return app::kExitBadArguments;
        }
    }
    const bool listing = options.listing != app::Listing::None;
    if (options.headless || listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (const QString message = app::noDisplayMessage(arguments); !message.isEmpty()) {
        printError(message);
        return app::kExitBadArguments;
    }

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

    if (listing) {
        const std::shared_ptr<capwindow::DeviceHub> hub = capwindow::DeviceHub::processHub();
        capwindow::waitForCameraListings();
        const startup::ChoiceResult found =
            startup::listFor(options, hub->devices(), hub->firstKey(), capwindow::soundChoicesAnswered);
        if (!found.error.isEmpty()) {
            printError(QStringLiteral("recorder：%1\n").arg(found.error));
            return app::kExitBadArguments;
        }
        print(stdout, found.listing.isEmpty() ? QString() : found.listing.join(u'\n') + u'\n');
        return app::kExitOk;
    }

    capwindow::DeviceHub::processHub()->setStartingCompression(startup::startingCompression(options.encoding));
    startup::DeviceChoices choices;
    if (monitoring) {
        const std::shared_ptr<capwindow::DeviceHub> hub = capwindow::DeviceHub::processHub();
        if (!options.camera.isEmpty())
            capwindow::waitForCameraListings(); // a camera PipeWire is slow to list is still found by name
        const startup::ChoiceResult found =
            startup::findDeviceChoices(options, hub->devices(), hub->firstKey(), capwindow::soundChoicesAnswered);
        if (!found.error.isEmpty()) {
            printError(QStringLiteral("recorder：%1\n").arg(found.error));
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
    QPointer<app::ServiceStatus> status;
    if (monitoring) {
        status = new app::ServiceStatus(form, options.monitorFolder, statusInterval());
        new app::ServiceNotify(form);
        if (options.headless) {
            if (!startup::startMonitoring(form, options, choices, *answers))
                return app::kExitFailed;
        } else {
            // Once the window is up, as if its buttons had been pressed.
            QTimer::singleShot(0, &form, [&] { startup::startMonitoring(form, options, choices, *answers); });
        }
    }
    const int ended = QApplication::exec();
    app::ServiceNotify::stopping();
    app::finishLastFile(form);
    if (status)
        status->logLine(); // the last file's frames since the last line
    return ended != 0 ? ended : app::politeEndingStatus();
}
