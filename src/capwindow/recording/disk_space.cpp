/*
 * Asks the filesystem for its free space, retrying with the parent folder when the path itself
 * cannot be queried.
 */
#include "capwindow/recording/disk_space.h"

#include <sys/statvfs.h>

namespace capwindow {

std::optional<std::uint64_t> freeDiskBytes(const std::string& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        const auto slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (::statvfs(folder.c_str(), &info) != 0)
            return std::nullopt;
    }
    // f_bavail counts blocks of f_frsize bytes; widening first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

} // namespace capwindow
