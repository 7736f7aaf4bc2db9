/*
 * Turns the window's signals into sd_notify messages. The constructor connects the notices and
 * capture reports and, where a watchdog is asked for, starts its timer. Both signal paths share
 * ready_, so whichever comes first sends READY=1 and the other doesn't repeat it.
 */
#include "service_notify.h"

#include "capture/capture_messages.h"
#include "unit1.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

#include <chrono>

namespace app {
namespace {

const QString kWaits = QStringLiteral("監視等待中：");

void notify(const QString& state)
{
    // The 0 leaves NOTIFY_SOCKET in the environment, so later calls still reach the manager.
    sd_notify(0, state.toUtf8().constData());
}

} // namespace

ServiceNotify::ServiceNotify(TForm1& form) : QObject(&form)
{
    connect(&form, &TForm1::noticeShown, this, &ServiceNotify::said);
    connect(&form, &TForm1::captureStatusReported, this, [this](int id, const QString&) {
        if (id == capture::kCapStatusRecordingStarted && !ready_) {
            ready_ = true;
            notify(QStringLiteral("READY=1"));
        }
    });
    std::uint64_t watchdogUs = 0;
    if (sd_watchdog_enabled(0, &watchdogUs) > 0 && watchdogUs > 0) {
        auto* watchdog = new QTimer(this);
        connect(watchdog, &QTimer::timeout, this, [] { notify(QStringLiteral("WATCHDOG=1")); });
        // An interval of 30 s arrives as 30000000 µs and gives a tick every 15000 ms.
        watchdog->start(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(watchdogUs / 2)));
        notify(QStringLiteral("WATCHDOG=1"));
    }
}

void ServiceNotify::said(const QString& notice)
{
    if (notice.isEmpty())
        return;
    // One line: systemctl status shows it after "Status:".
    QString line = notice;
    // sd_notify takes each line as an assignment of its own, so a line break would cut the status
    // short.
    line.replace(u'\n', u' ');
    if (!ready_ && notice.startsWith(kWaits)) {
        ready_ = true;
        notify(QStringLiteral("READY=1\nSTATUS=") + line);
        return;
    }
    notify(QStringLiteral("STATUS=") + line);
}

void ServiceNotify::stopping() { notify(QStringLiteral("STOPPING=1")); }

} // namespace app
