// What measuring activity costs while recording 1080p at 30 frames/s: the tap as the window
// runs it (up to five pictures a second taken, fewer when each costs more, reduced, measured,
// and each second written to the index), for a camera's JPEG and for raw YUYV. The frames come as fast as the tap takes
// them; each frame carries the timestamp it would have at 30 frames/s, and the CPU time of
// the driver thread's offers and of the tap's own thread is divided by the video time.
// Target: at most 1% of one core.
#include "capwindow/watch/activity_tap.h"
#include "capwindow/watch/grey_sample.h"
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

struct Cost {
    double coreShare = 0;        // of one core
    double picturesPerSecond = 0; // taken by the tap
};

// What `seconds` of video at 30 frames/s cost through a tap.
Cost cost(const std::vector<std::shared_ptr<Frame>>& pictures, int seconds)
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
    const double taken = static_cast<double>(tap->picturesTaken());
    tap.reset();
    return {(tapCpu + offering) / seconds, taken / seconds};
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
    // One picture reduced, by itself: the part of the cost that does not depend on the rate.
    for (auto& [name, frames] : {std::pair{"camera JPEG", &jpeg}, std::pair{"raw YUYV", &yuyv}}) {
        GreySampler sampler;
        activity::GreyPicture picture;
        constexpr int kPictures = 60;
        const double start = callerCpuSeconds();
        for (int i = 0; i < kPictures; ++i)
            sampler.sample(*(*frames)[static_cast<std::size_t>(i) % frames->size()], picture);
        std::printf("%-22s %8.2f ms CPU per picture reduced to %dx%d\n", name,
                    (callerCpuSeconds() - start) * 1000.0 / kPictures, picture.width, picture.height);
    }
    constexpr int kSeconds = 120;
    std::printf("activity while recording 1080p at %d frames/s (%d s of video, median of 3 runs)\n", kRate, kSeconds);
    std::printf("%-22s %12s %18s\n", "input", "% of a core", "pictures a second");
    for (auto& [name, frames] : {std::pair{"camera JPEG", &jpeg}, std::pair{"raw YUYV", &yuyv}}) {
        Cost runs[3];
        for (Cost& run : runs)
            run = cost(*frames, kSeconds);
        std::sort(std::begin(runs), std::end(runs),
                  [](const Cost& a, const Cost& b) { return a.coreShare < b.coreShare; });
        std::printf("%-22s %11.3f%% %18.2f\n", name, runs[1].coreShare * 100.0, runs[1].picturesPerSecond);
    }
    return 0;
}
