#pragma once
// Virtual-key codes: the window system's numbers for keys, as stored in the capture
// setup (the abort key) and shown in the settings dialog.
#include <cstdint>

namespace platform {

namespace vk {
constexpr std::uint16_t Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18,
                        Pause = 19, Capital = 20, Escape = 27, Space = 32, Prior = 33, Next = 34,
                        End = 35, Home = 36, Left = 37, Up = 38, Right = 39, Down = 40,
                        Insert = 45, Delete = 46, F1 = 112, F4 = 115, F24 = 135;
}

// The virtual-key code of a Qt key (Qt::Key), or 0 when the key has none.
std::uint16_t virtualKeyFromQtKey(int qtKey);

// The virtual-key code of a key event, looking at both its key and, for the number pad,
// its modifiers. Convenience for event handlers.
std::uint16_t virtualKeyFromQtKey(int qtKey, bool keypad);

} // namespace platform
