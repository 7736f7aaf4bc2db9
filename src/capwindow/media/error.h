#pragma once
// Why something failed, in one shape for files, the AVI writer, the encoders and the recorder:
// the system's error number where it gave one, and a text for the log. A default Error is no
// failure.
#include <string>

namespace capwindow {

struct Error {
    int code = 0;     // an errno, or 0 where the failure is not the system's (a codec that refuses)
    std::string text; // for the log; empty only when nothing failed

    // The error `code` with the system's text for it; no failure for 0.
    static Error fromErrno(int code);

    bool failed() const { return code != 0 || !text.empty(); }
    explicit operator bool() const { return failed(); }
};

} // namespace capwindow
