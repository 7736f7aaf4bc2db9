/*
 * Converts between microseconds and sample numbers in integers, taking whole seconds apart first
 * so the products cannot overflow early.
 */
#include "capwindow/sound/sample_time.h"

namespace capwindow {

std::uint64_t firstSampleAtOrAfter(std::int64_t us, std::uint32_t rate)
{
    if (us <= 0 || rate == 0)
        return 0;
    const auto u = static_cast<std::uint64_t>(us);
    // At 44100, 1,000,001 us gives 44100 + 1 = 44101.
    return u / 1'000'000 * rate + (u % 1'000'000 * rate + 999'999) / 1'000'000;
}

std::int64_t sampleStartUs(std::uint64_t n, std::uint32_t rate)
{
    if (rate == 0)
        return 0;
    return static_cast<std::int64_t>(n / rate * 1'000'000 + (n % rate * 1'000'000 + rate - 1) / rate);
}

} // namespace capwindow
