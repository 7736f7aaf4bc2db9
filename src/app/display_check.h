#pragma once
// Whether the window can have a display at all, asked before the toolkit is started: Qt
// ends a program it cannot give a display with an abort (status 134) and a hint to reinstall
// it, which tells nobody to add --headless.
#include <QStringList>

namespace app {

// The one-line message for a program that would open its window without a display; empty
// when the X server answers, or when another platform than X was chosen (QT_QPA_PLATFORM,
// -platform, a Wayland session), which Qt then reports itself.
QString noDisplayMessage(const QStringList& arguments);

} // namespace app
