#pragma once
// File names are bytes. A name that is not valid UTF-8 (a home folder made under another
// locale, say "/home/h\xe9") cannot pass through a QString unchanged: Qt decodes the odd byte
// to U+FFFD and encodes that back as three other bytes. These keep the bytes the system gave.
#include <QByteArray>
#include <QString>

namespace platform {

// The home folder as the system names it: $HOME, else the user database's entry, else "/".
QByteArray homeFolderName();

// The file name for a text shown to the user. A text that begins with the home folder as
// shown (see homeFolderText()) gets the home folder's own bytes in place of that beginning.
QByteArray fileNameOf(const QString& text);

// The home folder as text for the user (not every byte may show).
QString homeFolderText();

} // namespace platform
