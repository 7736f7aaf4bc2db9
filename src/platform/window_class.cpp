/*
 * Keeps a map from class name to factory and builds windows through it: createWindow checks its
 * input, runs the factory, then applies the title, geometry and visibility itself.
 */
#include "platform/window_class.h"

#include "platform/handle_table.h"

#include <QWidget>

#include <map>

namespace platform {
namespace {
// Made on first use, so a class can be registered during static initialization in any order.
std::map<std::string, WindowFactory>& classes()
{
    static std::map<std::string, WindowFactory> c;
    return c;
}
} // namespace

void registerWindowClass(const std::string& className, WindowFactory factory)
{
    if (factory)
        classes()[className] = std::move(factory);
    else
        classes().erase(className);
}

HWND createWindow(const std::string& className, const QString& windowName, std::uint32_t style,
                  int x, int y, int width, int height, HWND parent, int id)
{
    auto it = classes().find(className);
    QWidget* parentWidget = widgetOf(parent);
    // Negative sizes are refused before the factory runs; zero passes.
    if (it == classes().end() || !parentWidget || width < 0 || height < 0)
        return 0;
    const CreateParams params{windowName, style, x, y, width, height, parentWidget, id};
    QWidget* widget = it->second(params);
    if (!widget)
        return 0;
    widget->setWindowTitle(windowName);
    widget->setGeometry(x, y, width, height);
    if (style & WS_VISIBLE)
        widget->show();
    return handleOf(widget);
}

} // namespace platform
