#pragma once
// The save dialog of the recording file: its one type entry "*.AVI" lists .avi files in
// either case of the extension; it asks before an existing file is chosen; no default suffix; it starts in
// the home folder, or from the full name chosen last.
#include <QString>

class QFileDialog;
class QWidget;

namespace app {

// The dialog, ready to show; `lastName` is the full name chosen at its last showing, or empty.
QFileDialog* makeSaveDialog(QWidget* parent, const QString& lastName);

// The pattern that stands behind the type entry "*.AVI".
QString aviNameFilter();

} // namespace app
