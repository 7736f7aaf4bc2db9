#pragma once
// Waiting in an event loop, as the program's own thread does, so that queued calls,
// timers and modal dialogs go on while a test waits.
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace testsupport {

// Runs an event loop until the condition holds; false after timeoutMs.
inline bool waitInEventLoop(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    return condition();
}

} // namespace testsupport
