/*
 * Turns the program's arguments into a CommandLine: what to do, with which options, or the text to
 * print. The parser first splits the arguments; then the outcomes that end at once (help, version,
 * codecs, events) are settled, and after them the device listings and the start options. The first
 * problem found is returned as an Error with its text, and the checks after it are not made.
 * Nothing is printed, opened or created here; that is left to the caller. The order of the checks
 * therefore decides both which message the user sees and which options may stand together.
 */
#include "command_line.h"

#include "monitoring_length.h"
#include "storage/segment_name.h"
#include "event_listing.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>

namespace app {
namespace {

const QString kName = QStringLiteral("recorder");

// A whole number in [low, high] written in plain decimal digits; nothing for anything else
// ("-1", "1e3", "3s", " 5").
std::optional<int> wholeNumber(const QString& text, qint64 low, qint64 high)
{
    // Twelve digits at most keep toLongLong from overflowing, so the range check below sees the
    // true value. An empty text does not match either.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < low || value > high)
        return std::nullopt;
    // The cast keeps the value because the callers' upper limits, 100 and 36500, fit an int.
    return static_cast<int>(value);
}

CommandLine failure(const QString& why)
{
    CommandLine result;
    result.outcome = CommandLine::Outcome::Error;
    // Both values go into one arg() call, which fills the places in a single pass: a %1 or %2
    // typed by the user inside the reason stays as it is. With chained calls it would be replaced.
    result.text = QStringLiteral("%1：%2\n用法請見 %1 --help。\n").arg(kName, why);
    return result;
}

// Qt lays the options out; its headings are said in the program's language.
QString helpText(const QCommandLineParser& parser)
{
    QString text = parser.helpText();
    // Qt writes this placeholder when no application object exists yet. The replacements below
    // look for Qt's English headings; a heading that is not found is simply left as it is.
    text.replace(QStringLiteral("<executable_name>"), kName);
    text.replace(QStringLiteral("Usage:"), QStringLiteral("用法："));
    text.replace(QStringLiteral("[options]"), QStringLiteral("[選項]"));
    text.replace(QStringLiteral("Options:"), QStringLiteral("選項："));
    text += QStringLiteral(
        "\n不加任何選項時開啟視窗，一切如常。\n"
        "結束狀態：0 正常結束（含 --help、--version，以及 SIGTERM/SIGINT 後每個檔案都已完成）；\n"
        "1 無法開啟設備；2 選項有誤，什麼都沒有錄。\n");
    return text;
}

// The codec options, checked; the reason in Chinese when they cannot be used.
QString readEncoding(const std::optional<QString>& codec, const std::optional<QString>& quality, bool timestamp,
                     EncodingOptions* encoding)
{
    static const QStringList codecs{QStringLiteral("mjpeg"), QStringLiteral("h264"), QStringLiteral("mpeg4"),
                                    QStringLiteral("ffv1"), QStringLiteral("raw"), QStringLiteral("copy")};
    // The comparison is case-sensitive, so H264 is refused. An empty value that was given is
    // refused as well, which is why the codec comes as an optional: absent and empty are different
    // cases here.
    if (codec && !codecs.contains(*codec))
        return QStringLiteral("不認得的壓縮方式「%1」：可用 %2。").arg(*codec, codecs.join(QStringLiteral("、")));
    encoding->codec = codec.value_or(QString());
    if (quality) {
        const std::optional<int> value = wholeNumber(*quality, 1, 100);
        if (!value)
            return QStringLiteral("畫質「%1」不是 1 到 100 的整數。").arg(*quality);
        encoding->quality = *value;
    }
    // An absent codec does not equal copy, so --timestamp without --codec passes this check.
    if (timestamp && codec == QStringLiteral("copy"))
        return QStringLiteral("保留攝影機原本的畫面（--codec copy）時無法加上日期與時間（--timestamp）。");
    encoding->timestamp = timestamp;
    return QString();
}

} // namespace

// A new option has to be added in several places: to the parser, to the list of those that may be
// given once if it takes a value, and to the lists of options that exclude or need one another. An
// option missing from those lists is accepted and then has no effect in the modes that do not read
// it.
CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Makes -platform one long option, as the toolkit writes it, and not the bundle -p -l -a and
    // so on. The same holds for the program's own options: -monitor is read as --monitor.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("影像錄影程式：攝影機的即時畫面與錄影。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("顯示這份說明後結束。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("顯示版本後結束。"));
    const QCommandLineOption monitor(QStringLiteral("monitor"),
                                     QStringLiteral("開啟設備，立即開始監視，存入這個（已存在的）資料夾。"),
                                     QStringLiteral("FOLDER"));
    const QCommandLineOption length(QStringLiteral("length"),
                                    QStringLiteral("監視時每個檔案的長度（秒，正整數，預設 300）。"),
                                    QStringLiteral("SECONDS"));
    const QCommandLineOption camera(QStringLiteral("camera"),
                                    QStringLiteral("用這台攝影機：「設定格式」列出的名稱，或其裝置路徑。"),
                                    QStringLiteral("NAME"));
    const QCommandLineOption loop(QStringLiteral("loop"), QStringLiteral("循環錄影。"));
    const QCommandLineOption keepDays(QStringLiteral("keep-days"),
                                      QStringLiteral("循環錄影時保留的天數（與 --loop 一起用）。"),
                                      QStringLiteral("N"));
    const QCommandLineOption sound(QStringLiteral("sound"),
                                   QStringLiteral("錄這個聲音輸入：「設定壓縮」列出的名稱或說明。"),
                                   QStringLiteral("INPUT"));
    const QCommandLineOption noSound(QStringLiteral("no-sound"), QStringLiteral("不錄聲音。"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("不開視窗，不需要顯示器（與 --monitor 一起用）；記錄寫到標準錯誤。"));
    parser.addOptions({help, version, monitor, length, camera, loop, keepDays, sound, noSound, headless});
    const QCommandLineOption listCameras(QStringLiteral("list-cameras"),
                                         QStringLiteral("列出攝影機後結束：每行一台，正是 --camera 接受的寫法。"));
    const QCommandLineOption listSounds(QStringLiteral("list-sounds"),
                                        QStringLiteral("列出聲音輸入後結束：每行一個，正是 --sound 接受的寫法（可加 --camera）。"));
    parser.addOptions({listCameras, listSounds});
    const QCommandLineOption codec(QStringLiteral("codec"),
                                   QStringLiteral("錄影的壓縮方式：mjpeg、h264、mpeg4、ffv1、raw（未壓縮）或 copy"
                                                  "（保留攝影機的 JPEG 或 H.264 畫面，預設）。"),
                                   QStringLiteral("CODEC"));
    const QCommandLineOption quality(QStringLiteral("quality"),
                                     QStringLiteral("畫質，1 到 100（預設 85），用於 mjpeg、h264、mpeg4。"),
                                     QStringLiteral("N"));
    const QCommandLineOption timestamp(QStringLiteral("timestamp"), QStringLiteral("在畫面上加上日期與時間。"));
    const QCommandLineOption listCodecs(QStringLiteral("list-codecs"),
                                        QStringLiteral("列出這台電腦能用的壓縮方式（含硬體編碼器）後結束。"));
    parser.addOptions({codec, quality, timestamp, listCodecs});
    const QCommandLineOption events(QStringLiteral("events"),
                                    QStringLiteral("列出這個監視資料夾錄到的事件（每行：開始、結束、檔案、檔案中的秒數）後結束。"),
                                    QStringLiteral("FOLDER"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("只列這個時間以後的事件（YYYY-MM-DD 或 YYYY-MM-DD HH:MM[:SS]）。"),
                                  QStringLiteral("TIME"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("只列這個時間以前的事件（只給日期時含那一整天）。"), QStringLiteral("TIME"));
    const QCommandLineOption onEvent(QStringLiteral("on-event"),
                                     QStringLiteral("每個事件開始時執行這個程式（不經過 shell），參數為時間、錄影檔、畫面圖檔。"),
                                     QStringLiteral("COMMAND"));
    parser.addOptions({events, from, to, onEvent});
    // The toolkit's own options (-platform, -style, ...) pass through to it as they always have.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "style", "stylesheet",
                             "display", "geometry", "qwindowgeometry", "qwindowtitle", "qwindowicon", "session",
                             "name", "title"}) {
        // The value name tells the parser that the next argument belongs to the option. Without
        // it, the offscreen in -platform offscreen would be left over as a positional argument and
        // refused below.
        QCommandLineOption toolkit(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        toolkit.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(toolkit);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption toolkit(QString::fromLatin1(name));
        toolkit.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(toolkit);
    }

    // parse() reports a problem by its result, where process() would print it and end the program;
    // the caller keeps control of the output and the exit status.
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            // The parser gives the name without its dashes, so they are put back by length: x is
            // shown as -x and foo as --foo, also when the user typed -foo.
            const QString name = parser.unknownOptionNames().first();
            return failure(QStringLiteral("不認得的選項「%1%2」。").arg(name.size() == 1 ? "-" : "--", name));
        }
        // The parser's own words for an option given without its value; others as it says them.
        static const QRegularExpression missingValue(QStringLiteral("^Missing value after '(.*)'\\.$"));
        const QRegularExpressionMatch missing = missingValue.match(parser.errorText());
        if (missing.hasMatch())
            return failure(QStringLiteral("選項 %1 少了值。").arg(missing.captured(1)));
        return failure(parser.errorText());
    }
    // Help comes before the checks of values and combinations, so --help with a bad --codec still
    // prints the help. An unknown option has already failed above. When help and version are both
    // given, help wins.
    if (parser.isSet(help)) {
        CommandLine result;
        result.outcome = CommandLine::Outcome::Help;
        result.text = helpText(parser);
        return result;
    }
    if (parser.isSet(version)) {
        CommandLine result;
        result.outcome = CommandLine::Outcome::Version;
        result.text = QStringLiteral("%1 %2\n").arg(kName, QStringLiteral(RECORDER_VERSION));
        return result;
    }
    // Ends here with the outcome alone; the other options given with it are not looked at.
    if (parser.isSet(listCodecs)) {
        CommandLine result;
        result.outcome = CommandLine::Outcome::ListCodecs;
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("多了不認得的參數「%1」。").arg(parser.positionalArguments().first()));
    // values() holds one entry for each time an option was given, while value() would quietly take
    // the last: --length 60 --length 90 is refused instead of recording with 90. Plain switches
    // are not in the list, since giving one twice changes nothing. The last of an option's names
    // is its long one, which the message shows.
    for (const QCommandLineOption* once : {&monitor, &length, &camera, &keepDays, &sound, &codec, &quality}) {
        if (parser.values(*once).size() > 1)
            return failure(QStringLiteral("選項 --%1 只能給一次。").arg(once->names().constLast()));
    }

    for (const QCommandLineOption* once : {&events, &from, &to, &onEvent}) {
        if (parser.values(*once).size() > 1)
            return failure(QStringLiteral("選項 --%1 只能給一次。").arg(once->names().constLast()));
    }
    // The event listing is settled before the encoding and monitoring options are read, and
    // returns from this block in either case. It works on a stored folder, so the options that
    // start or react to a recording are refused.
    if (parser.isSet(events)) {
        for (const QCommandLineOption* other : {&monitor, &headless, &onEvent}) {
            if (parser.isSet(*other))
                return failure(QStringLiteral("--events 和 --%1 不能一起用。").arg(other->names().constLast()));
        }
        CommandLine listing;
        listing.outcome = CommandLine::Outcome::ListEvents;
        const QFileInfo folder(QDir::current().absoluteFilePath(parser.value(events)));
        if (!folder.isDir())
            return failure(QStringLiteral("資料夾「%1」不存在。").arg(folder.filePath()));
        listing.events.folder = QDir::cleanPath(folder.absoluteFilePath());
        // The assignment stores the time and tests it at once: an empty optional means the text
        // could not be read. An option that was not given leaves the field empty, which stands for
        // no limit on that side.
        if (parser.isSet(from) && !(listing.events.from = commandLineTime(parser.value(from))))
            return failure(QStringLiteral("時間「%1」看不懂（YYYY-MM-DD 或 YYYY-MM-DD HH:MM[:SS]）。").arg(parser.value(from)));
        if (parser.isSet(to) && !(listing.events.to = commandLineTime(parser.value(to), true)))
            return failure(QStringLiteral("時間「%1」看不懂（YYYY-MM-DD 或 YYYY-MM-DD HH:MM[:SS]）。").arg(parser.value(to)));
        return listing;
    }
    // Reached only without --events, where a time limit would have nothing to act on.
    for (const QCommandLineOption* needsEvents : {&from, &to}) {
        if (parser.isSet(*needsEvents))
            return failure(QStringLiteral("選項 --%1 要和 --events 資料夾 一起用。").arg(needsEvents->names().constLast()));
    }

    CommandLine result;
    StartOptions& options = result.options;
    // Read before the branches below because the codec applies to every device the run opens, also
    // when the window starts without monitoring. The optionals keep an option that was not given
    // apart from one given with an empty value, which is an error.
    if (const QString why = readEncoding(parser.isSet(codec) ? std::optional(parser.value(codec)) : std::nullopt,
                                         parser.isSet(quality) ? std::optional(parser.value(quality)) : std::nullopt,
                                         parser.isSet(timestamp), &options.encoding);
        !why.isEmpty())
        return failure(why);
    options.headless = parser.isSet(headless);
    if (parser.isSet(listCameras) || parser.isSet(listSounds)) {
        if (parser.isSet(listCameras) && parser.isSet(listSounds))
            return failure(QStringLiteral("--list-cameras 和 --list-sounds 一次只能用一個。"));
        // --camera is missing from this list on purpose: the sound inputs can be listed for a
        // given camera. Together with --list-cameras it makes no sense and is refused just below.
        for (const QCommandLineOption* other : {&monitor, &headless, &length, &loop, &keepDays, &sound, &noSound}) {
            if (parser.isSet(*other))
                return failure(QStringLiteral("選項 --%1 不能和 --list-cameras、--list-sounds 一起用。")
                                   .arg(other->names().constLast()));
        }
        if (parser.isSet(listCameras) && parser.isSet(camera))
            return failure(QStringLiteral("選項 --camera 不能和 --list-cameras 一起用。"));
        options.listing = parser.isSet(listCameras) ? Listing::Cameras : Listing::Sounds;
        // value() gives an empty string for an option that was not given, which StartOptions reads
        // as the default camera.
        options.camera = parser.value(camera);
        return result;
    }
    // Checked before the monitoring branch, so the command is also kept for a window that starts
    // without --monitor.
    if (parser.isSet(onEvent)) {
        const QString program = parser.value(onEvent);
        // A text with a slash is taken as a path and has to be an executable file, as a folder can
        // carry the executable bit too. A bare name is searched for in PATH. So ./notify is looked
        // for in the current folder, and notify is not.
        const QString found = program.contains(QLatin1Char('/'))
                                  ? (QFileInfo(program).isExecutable() && QFileInfo(program).isFile() ? program : QString())
                                  : QStandardPaths::findExecutable(program);
        if (found.isEmpty())
            return failure(QStringLiteral("找不到可以執行的程式「%1」（--on-event）。").arg(program));
        // The text is kept as it was typed; the path found above only decides whether it is
        // accepted.
        options.eventCommand = program;
    }
    // Without monitoring the window starts as usual, with the codec options and the event command
    // read so far. Options that would act on monitoring are refused, so that a forgotten --monitor
    // does not pass unnoticed.
    if (!parser.isSet(monitor)) {
        for (const QCommandLineOption* needsMonitor : {&headless, &length, &camera, &loop, &keepDays, &sound, &noSound}) {
            if (parser.isSet(*needsMonitor))
                return failure(QStringLiteral("選項 --%1 要和 --monitor 資料夾 一起用。")
                                   .arg(needsMonitor->names().constLast()));
        }
        return result;
    }

    QString folderText = parser.value(monitor);
    if (folderText.isEmpty())
        return failure(QStringLiteral("--monitor 少了資料夾。"));
    // "~" is the home folder also where no shell expands it (a desktop entry, a unit file).
    if (folderText == QStringLiteral("~") || folderText.startsWith(QStringLiteral("~/")))
        folderText = QDir::homePath() + folderText.mid(1);
    // A relative folder is taken from the current one. A text such as ~other/video was not
    // expanded above and counts as a relative name here.
    const QFileInfo folder(QDir::current().absoluteFilePath(folderText));
    // The cleaned form drops a trailing slash and resolves dots, so /srv/cams/../video/ becomes
    // /srv/video. The comparison with the default folder below needs both sides in this form.
    const QString folderPath = QDir::cleanPath(folder.absoluteFilePath());
    // The order matters for the message: a missing folder is also no folder and not writable, so
    // the more exact reasons are asked after it exists.
    if (!folder.exists()) {
        // The window's own default folder is made when monitoring starts into it, as
        // 開始監視 makes it, so the autostart example works on a fresh account.
        if (folderPath != QDir::cleanPath(storage::initialMonitoringFolder()))
            return failure(QStringLiteral("監視存檔目錄「%1」不存在。").arg(folder.filePath()));
    } else if (!folder.isDir()) {
        return failure(QStringLiteral("「%1」不是資料夾。").arg(folder.filePath()));
    } else if (!folder.isWritable()) {
        return failure(QStringLiteral("監視存檔目錄「%1」不能寫入。").arg(folder.filePath()));
    }
    options.monitorFolder = folderPath;

    // Without the option, the 300 seconds set in StartOptions stay.
    if (parser.isSet(length)) {
        const std::optional<int> seconds = monitoringLengthSeconds(parser.value(length));
        if (!seconds)
            return failure(monitoringLengthProblem(parser.value(length)));
        options.lengthSeconds = *seconds;
    }
    options.camera = parser.value(camera);
    options.sound = parser.value(sound);
    options.noSound = parser.isSet(noSound);
    // Tested on the text and not on isSet, so an empty --sound, which means the device's own
    // choice, does not clash with --no-sound.
    if (options.noSound && !options.sound.isEmpty())
        return failure(QStringLiteral("--sound 和 --no-sound 不能一起用。"));

    options.loop.enabled = parser.isSet(loop);
    if (parser.isSet(keepDays)) {
        if (!options.loop.enabled)
            return failure(QStringLiteral("--keep-days 要和 --loop 一起用。"));
        // The range begins at 1 because 0 in keepDays already means that no number of days was
        // given.
        const std::optional<int> days = wholeNumber(parser.value(keepDays), 1, 36500);
        if (!days)
            return failure(QStringLiteral("保留天數「%1」不是 1 到 36500 的整數。").arg(parser.value(keepDays)));
        options.loop.keepDays = *days;
    }
    // The outcome is still Run, its initial value, since the checks above have returned on every
    // error.
    return result;
}

} // namespace app
