#pragma once
// The command line: what the program is asked to do at start. With no arguments it starts as
// it always has, a window and nothing else; the options can open the device and start
// monitoring at once, in the window or with no display at all.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// Loop recording as asked on the command line, handed to monitoring as it starts.
struct LoopOptions {
    bool enabled = false; // --loop
    int keepDays = 0;     // --keep-days N; 0: not given
};

// What --list-cameras / --list-sounds ask to print instead of starting.
enum class Listing { None, Cameras, Sounds };
// The codec asked on the command line, for every device the run opens (設定壓縮 still changes it).
struct EncodingOptions {
    QString codec;          // --codec: mjpeg, h264, mpeg4, ffv1, raw or copy; empty: not given
    int quality = 0;        // --quality 1..100; 0: not given
    bool timestamp = false; // --timestamp: the date and time in the picture
};

struct StartOptions {
    bool headless = false;    // --headless: no window, no display needed
    QString monitorFolder;    // --monitor FOLDER (absolute); empty: no monitoring at start
    int lengthSeconds = 300;  // --length SECONDS, the window's own default
    QString camera;           // --camera NAME; empty: the camera the window opens by default
    QString sound;            // --sound INPUT; empty: the device's own choice
    bool noSound = false;     // --no-sound
    LoopOptions loop;
    Listing listing = Listing::None; // print the texts --camera or --sound accept, and end
    EncodingOptions encoding;
    QString eventCommand;     // --on-event COMMAND: run at each event's start; empty: none
};

// --events FOLDER [--from TIME] [--to TIME]: list the folder's events and end.
struct EventsQuery {
    QString folder;
    std::optional<QDateTime> from;
    std::optional<QDateTime> to;
};

// The exit statuses of the program.
inline constexpr int kExitOk = 0;          // an ordinary end, --help, --version
inline constexpr int kExitFailed = 1;      // the device could not be opened (a service restarts)
inline constexpr int kExitBadArguments = 2; // nothing was started

struct CommandLine {
    enum class Outcome { Run, Help, Version, Error, ListCodecs, ListEvents };
    Outcome outcome = Outcome::Run;
    StartOptions options;
    EventsQuery events; // for ListEvents
    QString text; // the help, the version line or the error, as it is printed
};

// Reads the arguments (the program's name first). Checks everything that can be checked
// without a device: the folder exists, the numbers are numbers, options that exclude one
// another. The camera and sound input are looked up later (startup/start_choices.h).
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace app
