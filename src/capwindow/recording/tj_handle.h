#pragma once
// Owned TurboJPEG handles.
#include <memory>
#include <turbojpeg.h>

namespace capwindow {

struct TjHandleDeleter {
    void operator()(void* handle) const
    {
        if (handle)
            tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

} // namespace capwindow
