#pragma once
// Time and sample numbers of a stream at `rate` sample frames per second, the one conversion
// used wherever sound is placed or cut: sample n begins at n / rate seconds, so the sample at
// a time is the first one that begins at or after it.
#include <cstdint>

namespace capwindow {

// The first sample frame that begins at or after `us` microseconds from sample 0 (0 for a
// time at or before it): ceil(us * rate / 1e6), without overflow for any length of run.
std::uint64_t firstSampleAtOrAfter(std::int64_t us, std::uint32_t rate);

// When sample frame `n` begins, in whole microseconds rounded up: the first whole microsecond
// within the sample's own period.
std::int64_t sampleStartUs(std::uint64_t n, std::uint32_t rate);

} // namespace capwindow
