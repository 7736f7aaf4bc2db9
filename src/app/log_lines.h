#pragma once
// How the program's log lines are written to standard error. Under systemd, when standard
// error is the journal's stream (JOURNAL_STREAM names it), each line starts with its syslog
// priority ("<4>" for a warning), so `journalctl -p warning` finds the warnings; anywhere
// else each line starts with the local time, since nothing else would stamp it. Qt's
// QT_MESSAGE_PATTERN still shapes the rest of the line.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace app {

enum class LogTarget { Journal, Plain };

// The bytes written for one message already formatted by Qt: every line of it prefixed
// with the priority (Journal) or the time (Plain), each ending in a newline.
QByteArray logLines(QtMsgType type, const QString& message, LogTarget target, const QDateTime& now);

// True when `journalStream` ("device:inode", the value of JOURNAL_STREAM) names the file
// open as descriptor `fd`.
bool isJournalStream(const QByteArray& journalStream, int fd);

// Installs the message handler; call first thing in main.
void installLogLines();

// A message that ends the program before it starts (a mistake on the command line), as it is
// written to standard error: at the journal's error priority under the journal, as it is
// elsewhere.
QByteArray errorLines(const QString& message);

} // namespace app
