#pragma once

namespace capwindow {

// Registers the capture window's class with the window-class registry, so that
// capCreateCaptureWindowA can make capture windows. Call once at start-up.
void registerCaptureWindowClass();

} // namespace capwindow
