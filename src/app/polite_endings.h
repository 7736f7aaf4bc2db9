#pragma once
// Endings from outside the window that must still keep every recording: SIGTERM, SIGINT
// and SIGHUP (a logout, a service stop, a closed terminal) end the program as closing its
// window does, every file finalised; SIGXFSZ is ignored, so a file-size limit ends a
// recording like a full disk instead of killing the process; a main window destroyed by
// another client (xdotool windowclose, a window manager's kill) ends the program rather than
// leaving it running unseen. SIGPIPE is ignored: a closed standard error loses log lines only.
// After SIGHUP the program ends with status 129 (128 + the signal's number, as a shell reports
// it), not 0: a service manager takes it for a failure and starts the program again, so a
// hang-up under systemd restarts the service rather than ending it for good.
class QWidget;

namespace app {

inline constexpr int kExitAfterHangUp = 129;

// Call once, after the application object exists and before the main window is shown.
void installPoliteEndings();

// The status for main to end with once the event loop has returned: 129 after SIGHUP,
// 0 otherwise.
int politeEndingStatus();

// Watches the window system for the destruction of `mainWindow`'s native window.
void endWhenDestroyedFromOutside(QWidget* mainWindow);

} // namespace app
