#pragma once
// The free space a recording always leaves on its disk: a recording ends, and the next one
// is refused, below it. Loop recording makes room above it.
#include <cstdint>

namespace capture {

constexpr std::uint64_t kDiskReserveBytes = 64ull << 20;

} // namespace capture
