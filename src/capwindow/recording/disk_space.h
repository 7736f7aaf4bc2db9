#pragma once
// Free space for an unprivileged writer on the filesystem holding a path.
#include <cstdint>
#include <optional>
#include <string>

namespace capwindow {

// Bytes available at `path` (a file or folder); for a path that does not exist yet, at its
// folder. Empty when it cannot be told.
std::optional<std::uint64_t> freeDiskBytes(const std::string& path);

} // namespace capwindow
