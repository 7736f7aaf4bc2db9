/*
 * Hooks into Qt's process-wide message handler, a plain function pointer, which is why the counter
 * in use and the handler to pass lines on to are kept in file-level atomics.
 */
#include "log_line_counter.h"

namespace lostdevice {

namespace {
std::atomic<LogLineCounter*> active{nullptr};
std::atomic<QtMessageHandler> forwardTo{nullptr};
} // namespace

LogLineCounter::LogLineCounter(QString text) : text_(std::move(text))
{
    active.store(this);
    previous_ = qInstallMessageHandler(&LogLineCounter::handle);
    forwardTo.store(previous_);
}

LogLineCounter::~LogLineCounter()
{
    qInstallMessageHandler(previous_);
    active.store(nullptr);
}

void LogLineCounter::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Listed one by one because QtInfoMsg has the highest value of the enum, so a "warning or
    // above" comparison would count info lines too.
    const bool warning = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (LogLineCounter* counter = active.load(); counter && warning && message.contains(counter->text_))
        counter->count_.fetch_add(1);
    if (QtMessageHandler next = forwardTo.load())
        next(type, context, message);
    else
        qt_message_output(type, context, message);
}

} // namespace lostdevice
