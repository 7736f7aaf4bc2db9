#pragma once
// The clock loop recording measures a segment's age on: CLOCK_BOOTTIME (it counts suspend and
// is never set), and the id of this boot, which tells whether two readings can be compared.
#include <cstdint>
#include <string>

namespace storage {

struct BootTime {
    std::string bootId;       // /proc/sys/kernel/random/boot_id; empty when unknown
    std::int64_t seconds = 0; // since this boot
};

BootTime bootTimeNow();

} // namespace storage
