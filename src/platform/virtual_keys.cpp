/*
 * Translates Qt key numbers into virtual-key codes. Letters, digits and F1 to F24 are computed
 * from their place in a contiguous range, and other keys are looked up in a table built once. The
 * keypad overload first handles the digits and operators of the number pad, then falls back to the
 * plain overload.
 */
#include "platform/virtual_keys.h"

#include <Qt>

#include <unordered_map>

namespace platform {
namespace {

// Several Qt keys may share one code, so the table cannot be read backwards: Key_Semicolon and
// Key_Colon both give 186, as a shifted symbol stands for the key it is typed with. The table is
// built on the first call and callers share it by reference.
const std::unordered_map<int, std::uint16_t>& namedKeys()
{
    static const std::unordered_map<int, std::uint16_t> table = {
        {Qt::Key_Backspace, vk::Back}, {Qt::Key_Tab, vk::Tab}, {Qt::Key_Backtab, vk::Tab},
        {Qt::Key_Clear, 12}, {Qt::Key_Return, vk::Return}, {Qt::Key_Enter, vk::Return},
        {Qt::Key_Shift, vk::Shift}, {Qt::Key_Control, vk::Control}, {Qt::Key_Alt, vk::Menu},
        {Qt::Key_AltGr, vk::Menu}, {Qt::Key_Pause, vk::Pause}, {Qt::Key_CapsLock, vk::Capital},
        {Qt::Key_Escape, vk::Escape}, {Qt::Key_Space, vk::Space}, {Qt::Key_PageUp, vk::Prior},
        {Qt::Key_PageDown, vk::Next}, {Qt::Key_End, vk::End}, {Qt::Key_Home, vk::Home},
        {Qt::Key_Left, vk::Left}, {Qt::Key_Up, vk::Up}, {Qt::Key_Right, vk::Right},
        {Qt::Key_Down, vk::Down}, {Qt::Key_Select, 41}, {Qt::Key_Print, 42},
        {Qt::Key_Execute, 43}, {Qt::Key_SysReq, 44}, {Qt::Key_Insert, vk::Insert},
        {Qt::Key_Delete, vk::Delete}, {Qt::Key_Help, 47}, {Qt::Key_Meta, 91},
        {Qt::Key_Super_L, 91}, {Qt::Key_Super_R, 92}, {Qt::Key_Menu, 93}, {Qt::Key_Sleep, 95},
        {Qt::Key_Asterisk, 106}, {Qt::Key_Plus, 187}, {Qt::Key_Minus, 189},
        {Qt::Key_NumLock, 144}, {Qt::Key_ScrollLock, 145}, {Qt::Key_Semicolon, 186},
        {Qt::Key_Colon, 186}, {Qt::Key_Equal, 187}, {Qt::Key_Comma, 188}, {Qt::Key_Less, 188},
        {Qt::Key_Underscore, 189}, {Qt::Key_Period, 190}, {Qt::Key_Greater, 190},
        {Qt::Key_Slash, 191}, {Qt::Key_Question, 191}, {Qt::Key_QuoteLeft, 192},
        {Qt::Key_AsciiTilde, 192}, {Qt::Key_BracketLeft, 219}, {Qt::Key_BraceLeft, 219},
        {Qt::Key_Backslash, 220}, {Qt::Key_Bar, 220}, {Qt::Key_BracketRight, 221},
        {Qt::Key_BraceRight, 221}, {Qt::Key_Apostrophe, 222}, {Qt::Key_QuoteDbl, 222},
        {Qt::Key_VolumeMute, 173}, {Qt::Key_VolumeDown, 174}, {Qt::Key_VolumeUp, 175},
        {Qt::Key_MediaNext, 176}, {Qt::Key_MediaPrevious, 177}, {Qt::Key_MediaStop, 178},
        {Qt::Key_MediaPlay, 179},
        // Shifted digits on a US layout arrive as their symbols; they are the digit keys.
        {Qt::Key_Exclam, 49}, {Qt::Key_At, 50}, {Qt::Key_NumberSign, 51}, {Qt::Key_Dollar, 52},
        {Qt::Key_Percent, 53}, {Qt::Key_AsciiCircum, 54}, {Qt::Key_Ampersand, 55},
        {Qt::Key_ParenLeft, 57}, {Qt::Key_ParenRight, 48},
    };
    return table;
}

} // namespace

std::uint16_t virtualKeyFromQtKey(int qtKey)
{
    // Qt numbers the letters without gaps, as the codes are: Key_C is 2 past Key_A and gives 65 +
    // 2 = 67.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<std::uint16_t>('A' + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<std::uint16_t>('0' + (qtKey - Qt::Key_0));
    // Key_F5 gives 112 + 4 = 116, and Key_F24 lands on 135, which is vk::F24.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<std::uint16_t>(vk::F1 + (qtKey - Qt::Key_F1));
    const auto& table = namedKeys();
    auto it = table.find(qtKey);
    return it == table.end() ? 0 : it->second;
}

std::uint16_t virtualKeyFromQtKey(int qtKey, bool keypad)
{
    if (keypad) {
        // The digit 5 gives 96 + 5 = 101 here, but 53 without the keypad flag.
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return static_cast<std::uint16_t>(96 + (qtKey - Qt::Key_0)); // VK_NUMPAD0..9
        // Plus is 107 here and 187 in the table; asterisk is 106 in both.
        switch (qtKey) {
        case Qt::Key_Asterisk: return 106;
        case Qt::Key_Plus: return 107;
        case Qt::Key_Minus: return 109;
        case Qt::Key_Period: return 110;
        case Qt::Key_Slash: return 111;
        default: break;
        }
    }
    // Keypad keys not singled out above, such as Enter, get the same code as without the flag.
    return virtualKeyFromQtKey(qtKey);
}

} // namespace platform
