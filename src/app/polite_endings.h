#pragma once
// Endings from outside the window that must still keep every recording: SIGTERM, SIGINT
// and SIGHUP (a logout, a service stop, a closed terminal) end the program as closing its
// window does, every file finalised; SIGXFSZ is ignored, so a file-size limit ends a
// recording like a full disk instead of killing the process; a main window destroyed by
// another client (xdotool windowclose, a window manager's kill) ends the program rather than
// leaving it running unseen.
class QWidget;

namespace app {

// Call once, after the application object exists and before the main window is shown.
void installPoliteEndings();

// Watches the window system for the destruction of `mainWindow`'s native window.
void endWhenDestroyedFromOutside(QWidget* mainWindow);

} // namespace app
