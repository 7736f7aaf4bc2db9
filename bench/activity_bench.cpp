// What measuring activity costs while recording 1080p at 30 frames/s: the tap as the window
// runs it (five pictures a second taken, reduced, measured, and each second written to the
// index), for a camera's JPEG and for raw YUYV. The frames come as fast as the tap takes
// them; each frame carries the timestamp it would have at 30 frames/s, and the CPU time of
// the driver thread's offers and of the tap's own thread is divided by the video time.
// Target: at most 1% of one core.
#include "capwindow/watch/activity_tap.h"
#include "natural_picture.h"
#include "thread_cpu.h"

#include <QTemporaryDir>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>
#include <memory>
#include <vector>

using namespace capwindow;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRate = 30;

double callerCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::shared_ptr<Frame> jpegFrame(const std::vector<std::uint8_t>& bgr)
{
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &out, &size, TJSAMP_422, 85, 0);
    auto frame = std::make_shared<Frame>();
    frame->format = PixelFormat::MJPEG;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->data.assign(out, out + size);
    frame->size = size;
    tjFree(out);
    tjDestroy(handle);
    return frame;
}

std::shared_ptr<Frame> yuyvFrame(const std::vector<std::uint8_t>& bgr)
{
    auto frame = std::make_shared<Frame>();
    frame->format = PixelFormat::YUYV;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->stride = kWidth * 2;
    frame->size = static_cast<std::size_t>(frame->stride) * kHeight;
    frame->data.resize(frame->size);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i) {
        const std::uint8_t* p = bgr.data() + i * 3;
        frame->data[i * 2] = static_cast<std::uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
        frame->data[i * 2 + 1] = 128;
    }
    return frame;
}

// Share of one core for `seconds` of video at 30 frames/s through a tap.
double coreShare(const std::vector<std::shared_ptr<Frame>>& pictures, int seconds)
{
    QTemporaryDir dir;
    const bench::ThreadIds before = bench::threadIds();
    ActivityTapSettings settings;
    settings.wallMinusSteadyUs = 0;
    settings.onEvent = [](const EventNotice&) {};
    auto tap = std::make_unique<ActivityTap>(settings);
    const bench::ThreadIds tapThreads = bench::newThreads(before, bench::threadIds());
    const std::int64_t epochUs = 1'800'000'000'000'000;
    tap->fileStarted(dir.path().toStdString() + "/120000.avi", epochUs / 1000);
    tap->flush();
    const double tapBefore = bench::groupCpuSeconds(tapThreads);
    double offering = 0;
    for (int i = 0; i < seconds * kRate; ++i) {
        std::shared_ptr<Frame> frame = pictures[static_cast<std::size_t>(i / 7) % pictures.size()];
        frame->timestampUs = epochUs + static_cast<std::int64_t>(i) * 1'000'000 / kRate;
        const double start = callerCpuSeconds();
        tap->offer(frame);
        offering += callerCpuSeconds() - start;
        tap->flush(); // as fast as it takes them, never faster (a full queue would leave frames out)
    }
    const double tapCpu = bench::groupCpuSeconds(tapThreads) - tapBefore;
    tap.reset();
    return (tapCpu + offering) / seconds;
}

} // namespace

int main()
{
    std::vector<std::uint8_t> bgr[3] = {bench::naturalBgr(kWidth, kHeight, 1), bench::naturalBgr(kWidth, kHeight, 2),
                                       bench::naturalBgr(kWidth, kHeight, 3)};
    std::vector<std::shared_ptr<Frame>> jpeg, yuyv;
    for (const auto& picture : bgr) {
        jpeg.push_back(jpegFrame(picture));
        yuyv.push_back(yuyvFrame(picture));
    }
    constexpr int kSeconds = 120;
    std::printf("activity while recording 1080p at %d frames/s (%d s of video, median of 3 runs)\n", kRate, kSeconds);
    std::printf("%-22s %12s\n", "input", "% of a core");
    for (auto& [name, frames] : {std::pair{"camera JPEG", &jpeg}, std::pair{"raw YUYV", &yuyv}}) {
        double runs[3];
        for (double& run : runs)
            run = coreShare(*frames, kSeconds);
        std::sort(std::begin(runs), std::end(runs));
        std::printf("%-22s %11.3f%%\n", name, runs[1] * 100.0);
    }
    return 0;
}
