/*
 * Pairs the id of the running boot with whole seconds on its clock.
 */
#include "storage/boot_clock.h"

#include <fstream>
#include <time.h>

namespace storage {

BootTime bootTimeNow()
{
    // Read once: a process never outlives its boot.
    static const std::string bootId = [] {
        std::string id;
        std::ifstream("/proc/sys/kernel/random/boot_id") >> id;
        return id;
    }();
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return {bootId, std::int64_t(now.tv_sec)};
}

} // namespace storage
