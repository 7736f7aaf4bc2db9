#pragma once
// Window handles and synchronous messages.
//
// Every widget that needs a handle gets a 32-bit id the first time it is asked for one.
// A window may have a message procedure; sendMessage() calls it on the caller's thread
// (always the UI thread) and hands back its result unchanged. A handle of 0, of a
// destroyed widget, or of a widget without a procedure yields 0. Ids are never reused,
// so a stale handle can never reach a newer window.
#include "platform/win_types.h"

#include <functional>

class QWidget;

namespace platform {

using WindowProc = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

// The handle of a widget, made on first request. Null yields 0.
HWND handleOf(QWidget* widget);

// The widget behind a handle, or nullptr for 0, unknown or destroyed handles.
QWidget* widgetOf(HWND handle);

// Installs (or with an empty function removes) the message procedure of a window.
void setWindowProc(HWND handle, WindowProc proc);

LRESULT sendMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace platform
