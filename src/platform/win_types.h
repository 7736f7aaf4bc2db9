#pragma once
// The window system's basic types, as the rest of the program speaks of them.
#include <cstdint>

namespace platform {

using HWND = std::uint32_t;      // 0 is "no window"
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;    // wide enough to carry a pointer
using LRESULT = std::intptr_t;

constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;

} // namespace platform
