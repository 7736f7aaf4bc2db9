#pragma once
// Measures how long the UI thread's event loop goes without turning: a 10 ms timer notes
// the longest time between two of its ticks.
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace testsupport {

class EventLoopWatch {
public:
    EventLoopWatch()
    {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        clock_.start();
        lastMs_ = 0;
        longestMs_ = 0;
        timer_.start();
    }
    // Stops watching; the time since the last tick counts as a gap too.
    void stop()
    {
        if (!timer_.isActive())
            return;
        tick();
        timer_.stop();
    }
    qint64 longestGapMs() const { return longestMs_; }

private:
    void tick()
    {
        const qint64 now = clock_.elapsed();
        longestMs_ = std::max(longestMs_, now - lastMs_);
        lastMs_ = now;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastMs_ = 0;
    qint64 longestMs_ = 0;
};

} // namespace testsupport
