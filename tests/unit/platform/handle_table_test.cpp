/*
 * Checks how widgets are reached through numeric handles and messages. A widget gets its handle on
 * request, a procedure is attached to that handle, and a sent message runs the procedure and
 * brings back its answer. Window classes build on this: a registered factory makes the widget, and
 * creating a window returns its handle. Wherever the chain is broken, the answer is zero rather
 * than an error. The key code table is tested separately at the end.
 */
#include "platform/handle_table.h"
#include "platform/virtual_keys.h"
#include "platform/window_class.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace platform;

TEST(HandleTable, HandleIsMadeOnceAndReachesTheProcedure)
{
    QWidget widget;
    const HWND handle = handleOf(&widget);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(handleOf(&widget), handle);
    EXPECT_EQ(widgetOf(handle), &widget);

    UINT seenMsg = 0;
    WPARAM seenW = 0;
    LPARAM seenL = 0;
    setWindowProc(handle, [&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        seenMsg = m;
        seenW = w;
        seenL = l;
        // A negative answer shows that the result keeps its sign on the way back.
        return -7;
    });
    EXPECT_EQ(sendMessage(handle, 1078, 76, 1234), -7);
    EXPECT_EQ(seenMsg, 1078u);
    EXPECT_EQ(seenW, 76u);
    EXPECT_EQ(seenL, 1234);
}

TEST(HandleTable, ZeroUnknownAndDestroyedHandlesYieldZero)
{
    // The count is also the procedure's answer, so the final 1 proves that it did not run again
    // after the widget was gone.
    int calls = 0;
    auto widget = std::make_unique<QWidget>();
    const HWND handle = handleOf(widget.get());
    setWindowProc(handle, [&](UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    EXPECT_EQ(sendMessage(0, 1, 0, 0), 0);
    EXPECT_EQ(sendMessage(0xdeadbeef, 1, 0, 0), 0);
    EXPECT_EQ(sendMessage(handle, 1, 0, 0), 1);
    // Only the widget is destroyed; nothing here releases the handle, so the table has to notice
    // by itself.
    widget.reset();
    EXPECT_EQ(sendMessage(handle, 1, 0, 0), 0);
    EXPECT_EQ(widgetOf(handle), nullptr);
    EXPECT_EQ(calls, 1);

    QWidget fresh; // a new widget never takes over the old handle
    EXPECT_NE(handleOf(&fresh), handle);
}

TEST(HandleTable, WidgetWithoutProcedureAnswersZero)
{
    QWidget panel;
    EXPECT_EQ(sendMessage(handleOf(&panel), 1034, 0, 0), 0);
}

TEST(WindowClass, CreatesVisibleChildAtItsPlace)
{
    // The factory only makes the widget and hands it to the parent, which then owns it. Position,
    // size and visibility are left to createWindow.
    registerWindowClass("TestClass", [](const CreateParams& p) {
        auto* w = new QWidget(p.parent);
        setWindowProc(handleOf(w), [](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
        return w;
    });
    QWidget parent;
    parent.resize(400, 300);
    const HWND window = createWindow("TestClass", "name", WS_CHILD | WS_VISIBLE, 3, 4, 320, 280,
                                     handleOf(&parent), 0);
    ASSERT_NE(window, 0u);
    QWidget* w = widgetOf(window);
    EXPECT_EQ(w->parentWidget(), &parent);
    EXPECT_EQ(w->geometry(), QRect(3, 4, 320, 280));
    // The parent is never shown, so isVisible() would be false here; isHidden() looks at the
    // child's own state.
    EXPECT_FALSE(w->isHidden());
    EXPECT_EQ(sendMessage(window, 5, 0, 0), 1);

    // An unregistered class gives 0, and so does a registered one whose child window has no
    // parent.
    EXPECT_EQ(createWindow("NoSuchClass", "", WS_CHILD, 0, 0, 1, 1, handleOf(&parent), 0), 0u);
    EXPECT_EQ(createWindow("TestClass", "", WS_CHILD, 0, 0, 1, 1, 0, 0), 0u);
    // The registration outlasts this test, so an empty factory replaces the lambda.
    registerWindowClass("TestClass", {});
}

TEST(VirtualKeys, TableMatchesThePlatformNumbers)
{
    // Letters and digits match their ASCII codes, both Enter keys share 13, and an unknown key
    // gives 0.
    const std::pair<int, int> cases[] = {
        {Qt::Key_F1, 112}, {Qt::Key_F4, 115}, {Qt::Key_F24, 135}, {Qt::Key_Escape, 27},
        {Qt::Key_Return, 13}, {Qt::Key_Enter, 13}, {Qt::Key_Tab, 9}, {Qt::Key_Shift, 16},
        {Qt::Key_Control, 17}, {Qt::Key_Alt, 18}, {Qt::Key_Left, 37}, {Qt::Key_Up, 38},
        {Qt::Key_Right, 39}, {Qt::Key_Down, 40}, {Qt::Key_A, 65}, {Qt::Key_Z, 90},
        {Qt::Key_0, 48}, {Qt::Key_9, 57}, {Qt::Key_Space, 32}, {Qt::Key_Delete, 46},
        {Qt::Key_unknown, 0},
    };
    for (auto [qt, vk] : cases)
        EXPECT_EQ(virtualKeyFromQtKey(qt), vk) << "Qt key " << qt;
    // With the flag set, the digit counts as a number pad key: 96 + 5 = 101 instead of 48 + 5 =
    // 53.
    EXPECT_EQ(virtualKeyFromQtKey(Qt::Key_5, true), 101);
}
