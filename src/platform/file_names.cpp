/*
 * Finds the home folder as raw bytes and turns text shown to the user back into file names,
 * putting those bytes back where decoding may have lost some.
 */
#include "platform/file_names.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace platform {

QByteArray homeFolderName()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            home = entry->pw_dir;
    }
    // "/home/ann//" becomes "/home/ann"; a lone "/" is kept.
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return home.isEmpty() ? QByteArray("/") : home;
}

QString homeFolderText()
{
    return QFile::decodeName(homeFolderName());
}

QByteArray fileNameOf(const QString& text)
{
    const QByteArray home = homeFolderName();
    const QString shown = QFile::decodeName(home);
    // The added slash keeps "/home/ann2" from matching a home of "/home/ann".
    if (home != "/" && (text == shown || text.startsWith(shown + u'/')))
        return home + QFile::encodeName(text.mid(shown.size()));
    return QFile::encodeName(text);
}

} // namespace platform
