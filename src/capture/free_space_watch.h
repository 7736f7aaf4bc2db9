#pragma once
// The free space of a folder for a thread that must never wait on a disk (the window's): a
// disk or network folder that stops answering holds statvfs, and would hold the window with
// it. The space is asked on a thread of its own, at most once a second per folder and one
// question at a time; the caller gets the last answer at once.
#include <cstdint>
#include <optional>
#include <string>

namespace capture {

// The last answer for `path` (none before the first, or when it failed); asks again in the
// background when that answer is a second old or more and no question is under way.
std::optional<std::uint64_t> freeBytesWithoutWaiting(const std::string& path);

} // namespace capture
