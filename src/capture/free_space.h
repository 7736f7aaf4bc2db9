#pragma once
// The space an unprivileged writer may still use on the disk that holds a path.
// Asked of the file system itself (statvfs), not of the mount table: inside a chroot or a
// container the table names folders outside, and the answer would be "unknown".
#include <cstdint>
#include <optional>
#include <string>

namespace capture {

std::optional<std::uint64_t> freeBytesAt(const std::string& path);

} // namespace capture
