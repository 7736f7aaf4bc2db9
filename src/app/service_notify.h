#pragma once
// What a service manager is told (sd_notify): READY=1 once monitoring has started a file or
// has said why it waits, STATUS= with the words of the status bar's last panel, WATCHDOG=1
// from the window's thread at half the interval the unit's WatchdogSec= gives, so a program
// whose window thread hangs is killed and started again, and STOPPING=1 on the way out.
// Without a manager (no NOTIFY_SOCKET) nothing is sent.
#include <QObject>
#include <QString>

class TForm1;

namespace app {

class ServiceNotify : public QObject {
    Q_OBJECT

public:
    explicit ServiceNotify(TForm1& form);

    // Said when the program starts to end (every file is still finished).
    static void stopping();

private:
    void said(const QString& notice);

    bool ready_ = false;
};

} // namespace app
