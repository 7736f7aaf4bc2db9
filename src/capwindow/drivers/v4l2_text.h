#pragma once
// V4L2's names come in fixed-size arrays that are not always terminated.
#include <linux/types.h>

#include <cstring>
#include <string>

namespace capwindow {

inline std::string fixedString(const __u8* bytes, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(bytes);
    return std::string(text, strnlen(text, size));
}

} // namespace capwindow
