/*
 * Hands out numeric handles for widgets and calls the message procedure stored under a handle.
 * handleOf() makes the table entry that widgetOf(), setWindowProc() and sendMessage() look up, so
 * a procedure can be set only after it has run for the widget. The table is shared and has no
 * lock.
 */
#include "platform/handle_table.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <unordered_map>

namespace platform {
namespace {

struct Entry {
    QPointer<QWidget> widget;
    WindowProc proc;
};

constexpr const char* kHandleProperty = "platform.hwnd";

struct Table {
    std::unordered_map<HWND, Entry> entries;
    HWND next = 0x00010010;
};

Table& table()
{
    static Table t;
    return t;
}

} // namespace

HWND handleOf(QWidget* widget)
{
    if (!widget)
        return 0;
    // The handle is kept on the widget itself, so asking again gives the same one without a
    // search.
    const QVariant existing = widget->property(kHandleProperty);
    if (existing.isValid())
        return existing.value<HWND>();

    Table& t = table();
    const HWND handle = t.next;
    // Only ever counts up: 0x00010010, then 0x00010014, and so on.
    t.next += 4;
    t.entries.emplace(handle, Entry{widget, {}});
    widget->setProperty(kHandleProperty, QVariant::fromValue(handle));
    // Drops the entry, and the procedure with it, when the widget dies.
    QObject::connect(widget, &QObject::destroyed, [handle] { table().entries.erase(handle); });
    return handle;
}

QWidget* widgetOf(HWND handle)
{
    auto it = table().entries.find(handle);
    return it == table().entries.end() ? nullptr : it->second.widget.data();
}

void setWindowProc(HWND handle, WindowProc proc)
{
    auto it = table().entries.find(handle);
    if (it != table().entries.end())
        it->second.proc = std::move(proc);
}

LRESULT sendMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto it = table().entries.find(handle);
    if (it == table().entries.end() || !it->second.widget || !it->second.proc)
        return 0;
    // A copy: the procedure may run a modal loop in which its own window is destroyed.
    WindowProc proc = it->second.proc;
    return proc(msg, wParam, lParam);
}

} // namespace platform
