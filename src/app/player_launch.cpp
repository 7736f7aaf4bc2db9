/*
 * Picks a player in a fixed order of preference and builds its command line; starting it is a
 * separate step, so the choice works with whatever lookup is passed in. playRecording() supplies
 * the search of the system's programs and starts the result detached, or hands the file to the
 * desktop when no player was found.
 */
#include "player_launch.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace app {

PlayerStart playerFor(const QString& path, double seconds, const std::function<QString(const QString&)>& find)
{
    // One decimal, with a point in every locale: 83.46 gives 83.5, and a negative time gives 0.0.
    const QString at = QString::number(std::max(0.0, seconds), 'f', 1);
    // "--" ends the options: a file whose name begins with "-" is still a file.
    const struct {
        const char* program;
        QStringList arguments;
    } players[] = {
        {"mpv", {QStringLiteral("--start=") + at, QStringLiteral("--"), path}},
        {"vlc", {QStringLiteral("--start-time=") + at, QStringLiteral("--"), path}},
        {"ffplay", {QStringLiteral("-ss"), at, QStringLiteral("-autoexit"), QStringLiteral("-i"), path}},
    };
    for (const auto& player : players) {
        const QString found = find(QString::fromLatin1(player.program));
        if (!found.isEmpty())
            return {found, player.arguments};
    }
    return {};
}

bool playRecording(const QString& path, double seconds, bool* fromStart)
{
    *fromStart = false;
    const PlayerStart player =
        playerFor(path, seconds, [](const QString& name) { return QStandardPaths::findExecutable(name); });
    // A player that is found but does not start gives false; the desktop's player is not tried
    // after it.
    if (!player.program.isEmpty())
        return QProcess::startDetached(player.program, player.arguments);
    *fromStart = true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace app
