#pragma once
// Plays a recording from a second of it in a player of the desktop: the first installed of
// those that can start at a time (mpv, VLC, ffplay), started on its own; without one, the
// desktop's own player for the file, from its start.
#include <QString>
#include <QStringList>

#include <functional>

namespace app {

struct PlayerStart {
    QString program;       // empty: none could start at a time
    QStringList arguments;
};

// The player and arguments that play `path` from `seconds`; `find` looks a program up.
PlayerStart playerFor(const QString& path, double seconds, const std::function<QString(const QString&)>& find);

// Starts it; false (and nothing started) when it could not. `fromStart` is set when the file
// was given to the desktop's player, which starts at the beginning.
bool playRecording(const QString& path, double seconds, bool* fromStart);

} // namespace app
