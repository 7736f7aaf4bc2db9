#pragma once
// Counts the warnings (and worse) that contain a text while it lives, from any thread;
// every line still goes on to the handler that was there before. One at a time.
#include <QString>
#include <QtGlobal>

#include <atomic>

namespace lostdevice {

class LogLineCounter {
public:
    explicit LogLineCounter(QString text);
    ~LogLineCounter();
    LogLineCounter(const LogLineCounter&) = delete;
    LogLineCounter& operator=(const LogLineCounter&) = delete;

    int count() const { return count_.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const QString text_;
    std::atomic<int> count_{0};
    QtMessageHandler previous_ = nullptr;
};

} // namespace lostdevice
