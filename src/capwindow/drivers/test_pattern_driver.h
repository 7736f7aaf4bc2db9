#pragma once
// The built-in test-pattern source: colour bars, a moving box, the time of day and the
// frame's sequence number as a machine-readable strip (media/sequence_strip.h).
//
// It offers BGR24, RGB24 and YUYV (BT.601 limited range, as cameras) at any even width
// from 160 to 3840 and any height from 120 to 2160, at any frame interval. Frames come
// on the driver's own thread at absolute deadlines (start + n * interval), so the rate
// does not drift; when the consumer holds it up past a deadline it skips that deadline
// instead of catching up in a burst. Sequence numbers count delivered frames only, so a
// consumer sees consecutive numbers.
#include "capwindow/drivers/driver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace capwindow {

struct TestPatternOptions {
    // False: each frame follows as soon as the previous one's callback returns (tests and
    // benchmarks only).
    bool realTime = true;
    // The wall clock for the time of day drawn on the frames; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// Controls of the test pattern (see Driver::controls()).
inline constexpr std::uint32_t kTestPatternChoiceControl = 1;   // Menu: which background
inline constexpr std::uint32_t kTestPatternShowTimeControl = 2; // Boolean: draw the time

// The format a new test-pattern driver starts with: BGR24 320x240 at 15 frames per second.
VideoFormat defaultTestPatternFormat();

// Its name for people.
std::string testPatternName();

std::unique_ptr<Driver> makeTestPatternDriver(TestPatternOptions options = {});

} // namespace capwindow
