/*
 * Tests whether an X server answers, with a short trial connection of its own. The platform and
 * the display are each looked up first among the arguments, then in the environment, and a
 * platform other than xcb ends the check early with an empty text.
 */
#include "display_check.h"

#include <QtGlobal>

#include <xcb/xcb.h>

namespace app {
namespace {

// The value given to the toolkit's own option -name / --name, if any.
QString toolkitOption(const QStringList& arguments, const QString& name)
{
    // Stops one short of the end, so an option given last, with no value after it, counts as
    // absent.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("-") + name || arguments[i] == QStringLiteral("--") + name)
            return arguments[i + 1];
    }
    return {};
}

} // namespace

QString noDisplayMessage(const QStringList& arguments)
{
    const QString platform = toolkitOption(arguments, QStringLiteral("platform"));
    const QByteArray chosen = platform.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : platform.toUtf8();
    if (!chosen.isEmpty() && !chosen.startsWith("xcb"))
        return {};
    if (chosen.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    QByteArray display = toolkitOption(arguments, QStringLiteral("display")).toLocal8Bit();
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    if (!display.isEmpty()) {
        xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
        const bool answered = xcb_connection_has_error(connection) == 0;
        // xcb_connect returns an object even when it fails, so it is released on both paths.
        xcb_disconnect(connection);
        if (answered)
            return {};
    }
    const QString which = display.isEmpty() ? QStringLiteral("沒有設定 DISPLAY")
                                            : QStringLiteral("連不上顯示器 %1").arg(QString::fromLocal8Bit(display));
    return QStringLiteral("recorder：%1，無法開啟視窗；不開視窗監視請加 --headless（例如 recorder --headless --monitor 資料夾）。\n")
        .arg(which);
}

} // namespace app
