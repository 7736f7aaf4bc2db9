#include "polite_endings.h"

#include "log.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/xproto.h>

#include <atomic>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace app {
namespace {

int signalPipe[2] = {-1, -1};
bool hungUp = false;

// When the first request to end came (CLOCK_MONOTONIC, ns); 0 before it.
std::atomic<std::int64_t> firstRequestNs{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written in a signal handler");

// A request this soon after the first is the same one delivered twice: `timeout` and shells
// signal the process and then its process group, and the first may already be handled.
constexpr std::int64_t kSameRequestNs = 1000000000;

std::int64_t monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

extern "C" void onEndingSignal(int number)
{
    // Only async-signal-safe work here: hand the first request to the event loop. A second
    // one, later, while the files are being finished, ends the process at once.
    const std::int64_t now = monotonicNs();
    std::int64_t first = 0;
    if (firstRequestNs.compare_exchange_strong(first, now)) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
        return;
    }
    if (now - first < kSameRequestNs)
        return;
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void endProgram(const char* why)
{
    qCWarning(lcApp).noquote() << "ending:" << why << "- every recording is finalised";
    // An ending that came from the window system is the first request too: a signal after it
    // is timed from here.
    std::int64_t none = 0;
    firstRequestNs.compare_exchange_strong(none, monotonicNs());
    // Leaves every event loop, the nested ones of open dialogs included; the main window and
    // its capture windows are then destroyed, which finalises their recordings.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

class DestroyWatch : public QAbstractNativeEventFilter {
public:
    explicit DestroyWatch(QWidget* window) : window_(window), id_(window->winId()) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (destroyed->window == id_ && !ended_) {
            ended_ = true;
            endProgram("the main window was destroyed from outside");
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    WId id_;
    bool ended_ = false;
};

} // namespace

void installPoliteEndings()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader of standard error that went away (a closed pipe, a log collector restarted)
    // costs the lines, never the program and its recordings.
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier] {
        unsigned char number = 0;
        if (::read(signalPipe[0], &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        const char* name = number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
        hungUp = number == SIGHUP;
        endProgram(name);
    });
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

int politeEndingStatus() { return hungUp ? kExitAfterHangUp : 0; }

void endWhenDestroyedFromOutside(QWidget* mainWindow)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    static DestroyWatch* watch = nullptr;
    if (!watch) {
        watch = new DestroyWatch(mainWindow);
        qApp->installNativeEventFilter(watch);
    }
}

} // namespace app
