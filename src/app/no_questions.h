#pragma once
// With no one at the screen a question would wait forever: every dialog or message box that
// would open is closed at once as if cancelled, and what it said goes to the log instead.
// Installed only when the program runs without a window.
class QObject;

namespace app {

// The guard lives as long as `owner`.
void closeEveryDialogUnseen(QObject* owner);

} // namespace app
