/*
 * Formats log messages for standard error and sends Qt's messages through that format. Installing
 * decides once whether standard error is the journal, and the message handler and the start-up
 * error text both follow that choice.
 */
#include "log_lines.h"

#include <QList>

#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

namespace app {
namespace {

// Plain until installLogLines runs, so errorLines called earlier returns its text without a
// prefix.
LogTarget target = LogTarget::Plain;

int priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    case QtCriticalMsg: return LOG_ERR;
    case QtFatalMsg: return LOG_CRIT;
    }
    return LOG_INFO;
}

void writeLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray bytes = logLines(type, qFormatLogMessage(type, context, message), target,
                                      QDateTime::currentDateTime());
    // One write per message, so lines of two threads never mix. A stderr that is gone
    // (a closed pipe: SIGPIPE is ignored) only loses the line.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QByteArray logLines(QtMsgType type, const QString& message, LogTarget where, const QDateTime& now)
{
    const QByteArray prefix = where == LogTarget::Journal
                                  ? "<" + QByteArray::number(priorityOf(type)) + ">"
                                  : now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8();
    QByteArray out;
    // The prefix is repeated because the journal reads a priority for each line. A message "a\nb"
    // becomes two prefixed lines, and an empty message still gives one.
    for (const QByteArray& line : message.toUtf8().split('\n'))
        out += prefix + line + '\n';
    return out;
}

bool isJournalStream(const QByteArray& journalStream, int fd)
{
    const QList<QByteArray> parts = journalStream.split(':');
    // An unset variable splits into a single empty part and so ends here.
    if (parts.size() != 2)
        return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat status {};
    // Equal device and inode numbers mean the same open file. The variable alone is not enough,
    // since a child process inherits it even when its stderr was redirected elsewhere.
    return deviceOk && inodeOk && ::fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

QByteArray errorLines(const QString& message)
{
    if (target != LogTarget::Journal)
        return message.toUtf8();
    QString text = message;
    // The final newline is dropped because logLines adds its own; kept, it would yield an extra
    // line holding only the prefix.
    if (text.endsWith(u'\n'))
        text.chop(1);
    // The journal form never reads the time, so an empty one will do.
    return logLines(QtCriticalMsg, text, target, QDateTime());
}

void installLogLines()
{
    target = isJournalStream(qgetenv("JOURNAL_STREAM"), fileno(stderr)) ? LogTarget::Journal : LogTarget::Plain;
    qInstallMessageHandler(writeLines);
}

} // namespace app
