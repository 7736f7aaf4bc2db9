/*
 * Multiplies the file system's available blocks by their size; an empty path or a failed statvfs
 * gives none.
 */
#include "capture/free_space.h"

#include <sys/statvfs.h>

namespace capture {

std::optional<std::uint64_t> freeBytesAt(const std::string& path)
{
    struct statvfs info {};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize, not f_bsize.
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

} // namespace capture
