// The test-pattern source's own cost: time to paint one frame (copying the still
// background, then drawing the strip, the moving box and the time) for every format and
// size it offers, and the frame rate of the driver running as fast as it is consumed.
//
// Usage: bench_test_pattern_cost [frames per case, default 300]
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/drivers/test_pattern_painter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace capwindow;
using Clock = std::chrono::steady_clock;

namespace {

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{160, 120}, {320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1920, 1080}};
constexpr PixelFormat kFormats[] = {PixelFormat::BGR24, PixelFormat::RGB24, PixelFormat::YUYV};

// Takes the values by copy, so sorting leaves the caller's vector in its order. The rank is
// rounded down without interpolation: for 300 values, p 0.99 gives 296.01, so index 296, the
// fourth largest, and p 1.0 gives index 299, the maximum. The vector must not be empty, as size()
// - 1 would wrap.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void paintCost(int frames)
{
    std::printf("paint cost per frame (ms)\n%-6s %-10s %8s %8s %8s\n", "format", "size", "median", "p99", "max");
    for (PixelFormat format : kFormats)
        for (Size size : kSizes) {
            TestPatternPainter painter;
            // A format and size that the painter refuses gets no row in the table.
            if (!painter.prepare({format, size.width, size.height, 66666}, TestPatternKind::ColourBars))
                continue;
            std::vector<std::uint8_t> frame(painter.frameSize());
            std::vector<double> ms;
            ms.reserve(static_cast<std::size_t>(frames));
            for (int i = 0; i < frames; ++i) {
                const auto start = Clock::now();
                // The time text is a constant, so formatting a clock is not part of the measured
                // cost.
                painter.paint(frame.data(), static_cast<std::uint64_t>(i), "12:34:56.789");
                // The clock is read before push_back runs, so storing the sample is not timed.
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            char sizeText[16];
            std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.width, size.height);
            std::printf("%-6s %-10s %8.3f %8.3f %8.3f\n", pixelFormatName(format), sizeText, percentile(ms, 0.5),
                        percentile(ms, 0.99), percentile(ms, 1.0));
        }
}

void driverRate(int frames)
{
    std::printf("\ndriver as fast as consumed (frames per second, empty consumer)\n");
    for (PixelFormat format : kFormats) {
        TestPatternOptions options;
        options.realTime = false;
        auto driver = makeTestPatternDriver(options);
        driver->open();
        driver->setFormat({format, 1920, 1080, 33333});
        // The callback refers to these locals, which are destroyed before the driver declared
        // above them, so stop() has to come before the end of the loop body.
        std::mutex mutex;
        std::condition_variable done;
        int count = 0;
        Clock::time_point first, last;
        DriverCallbacks callbacks;
        callbacks.onFrame = [&](FramePtr) {
            std::lock_guard lock(mutex);
            if (count == 0)
                first = Clock::now();
            // Equality, so that frames arriving after the target do not move the end time.
            if (++count == frames) {
                last = Clock::now();
                done.notify_all();
            }
        };
        driver->start(callbacks, 4);
        {
            std::unique_lock lock(mutex);
            // The count may already have passed the target when this thread gets the lock, hence
            // >= here.
            done.wait(lock, [&] { return count >= frames; });
        }
        driver->stop();
        const double seconds = std::chrono::duration<double>(last - first).count();
        // N frames span N - 1 intervals: 300 frames over 0.5 s give 299 / 0.5 = 598 fps.
        std::printf("%-6s 1920x1080 %8.1f fps\n", pixelFormatName(format), (frames - 1) / seconds);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // At least two frames, since the rate needs one interval; text that is not a number becomes 0
    // in atoi and is raised to 2.
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 300;
    paintCost(frames);
    driverRate(frames);
    return 0;
}
