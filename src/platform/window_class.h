#pragma once
// Window classes: windows are made by class name, so a layer can create a window whose
// code lives in a layer above it (the capture window), and tests can register fakes.
#include "platform/win_types.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace platform {

struct CreateParams {
    QString windowName;
    std::uint32_t style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    QWidget* parent = nullptr; // never null: creation needs a live parent
    int id = 0;
};

// Makes the widget (a child of params.parent) and, if it has one, installs its message
// procedure on handleOf(widget). Returns nullptr when the window cannot be made.
using WindowFactory = std::function<QWidget*(const CreateParams& params)>;

// Registers or replaces a class; an empty factory unregisters it.
void registerWindowClass(const std::string& className, WindowFactory factory);

// Creates a window of the class as a child of parent, places it at x, y with the given
// size and shows it when the style has WS_VISIBLE. Yields 0 for an unknown class, a
// parent of 0 or a destroyed parent, or a factory that fails.
HWND createWindow(const std::string& className, const QString& windowName, std::uint32_t style,
                  int x, int y, int width, int height, HWND parent, int id);

} // namespace platform
