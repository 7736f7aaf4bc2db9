/*
 * Turns errno values into Error objects.
 */
#include "capwindow/media/error.h"

#include <cstring>

namespace capwindow {

Error Error::fromErrno(int code)
{
    // strerror(0) still returns text, which would make failed() true.
    if (code == 0)
        return {};
    return {code, std::strerror(code)};
}

} // namespace capwindow
