// What taking a camera's frames costs through PipeWire, beside V4L2: 1920x1080 YUYV at 30
// frames per second, each side through its real driver (the same frame pool, the same copy out
// of the device's buffer), the frames handed to a sink that keeps only the newest.
//
//   driver_path_bench [seconds per round] [rounds]      (defaults 8 and 6)
//
// The V4L2 side runs on the tests' scripted device, which fills buffers inside its poll() and
// ioctl() calls on the driver's thread: the thread CPU time spent inside those calls is the
// camera's and the kernel's work and is taken out (a real kernel's poll, DQBUF and QBUF cost a
// few microseconds per frame). The PipeWire side runs on a private server with the tests'
// camera node in a process of its own; the server's processes (PipeWire, WirePlumber and their
// D-Bus) are measured apart, since a desktop pays them once for every program that shares the
// camera. Sides take turns, the order turning each round; the first second of each is left out.
#include "capwindow/drivers/pipewire_driver.h"
#include "capwindow/drivers/v4l2_driver.h"
#include "support/fake_v4l2_device.h"
#include "support/fake_v4l2_images.h"
#include "support/private_pipewire.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace capwindow;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kIntervalUs = 33333;

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of a whole other process: the sum over its threads' schedstat.
double processCpuSeconds(pid_t pid)
{
    double sum = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (std::FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1)
                sum += double(ns) / 1e9;
            std::fclose(f);
        }
    }
    return sum;
}

// The scripted device, with the thread CPU time spent inside it counted.
class TimedDevice final : public V4l2Io {
public:
    explicit TimedDevice(std::shared_ptr<fakev4l2::FakeV4l2Device> device) : device_(std::move(device)) {}

    double insideSeconds() const { return double(insideNs_.load()) / 1e9; }

    int open(const std::string& path) override { return device_->open(path); }
    int close(int fd) override { return device_->close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        return timed([&] { return device_->ioctl(fd, request, arg); });
    }
    void* mmap(int fd, std::size_t length, std::int64_t offset) override { return device_->mmap(fd, length, offset); }
    int munmap(void* address, std::size_t length) override { return device_->munmap(address, length); }
    int poll(pollfd* fds, std::size_t count, int timeoutMs) override
    {
        return timed([&] { return device_->poll(fds, count, timeoutMs); });
    }
    std::vector<std::string> listDirectory(const std::string& dir) override { return device_->listDirectory(dir); }

private:
    int timed(const std::function<int()>& call)
    {
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const int result = call();
        insideNs_ += static_cast<long long>((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before) * 1e9);
        return result;
    }

    std::shared_ptr<fakev4l2::FakeV4l2Device> device_;
    std::atomic<long long> insideNs_{0};
};

// Keeps the newest frame, as the preview does, and counts what came and what the sequence skipped.
struct NewestFrame {
    std::mutex mutex;
    FramePtr newest;
    std::uint64_t frames = 0, skipped = 0;
    std::optional<std::uint64_t> lastSequence;

    DriverCallbacks callbacks()
    {
        DriverCallbacks c;
        c.onFrame = [this](FramePtr frame) {
            std::lock_guard lock(mutex);
            if (lastSequence && frame->deviceSequence && *frame->deviceSequence > *lastSequence + 1)
                skipped += *frame->deviceSequence - *lastSequence - 1;
            if (frame->deviceSequence)
                lastSequence = frame->deviceSequence;
            ++frames;
            newest = std::move(frame);
        };
        c.onLost = [](const std::string& reason) { std::fprintf(stderr, "camera lost: %s\n", reason.c_str()); };
        return c;
    }
    std::pair<std::uint64_t, std::uint64_t> counts()
    {
        std::lock_guard lock(mutex);
        return {frames, skipped};
    }
};

struct Round {
    double percentOfCore = 0, msPerFrame = 0, framesPerSecond = 0, serverPercent = 0;
    std::uint64_t skipped = 0;
};

struct Side {
    std::string name;
    std::function<DriverPtr()> make;
    std::function<double()> excludedSeconds; // the scripted device's own work
    std::function<double()> serverSeconds;   // the media server's processes
    std::vector<Round> rounds;
};

Round measure(Side& side, double seconds)
{
    DriverPtr driver = side.make();
    Round round;
    if (!driver->open() || !driver->setFormat({PixelFormat::YUYV, kWidth, kHeight, kIntervalUs})) {
        std::fprintf(stderr, "%s: the camera could not be opened at 1920x1080 YUYV\n", side.name.c_str());
        return round;
    }
    NewestFrame sink;
    if (!driver->start(sink.callbacks(), 4)) {
        std::fprintf(stderr, "%s: the camera did not start\n", side.name.c_str());
        return round;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [frames0, skipped0] = sink.counts();
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), excluded0 = side.excludedSeconds(),
                 server0 = side.serverSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double process1 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), excluded1 = side.excludedSeconds(),
                 server1 = side.serverSeconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const auto [frames1, skipped1] = sink.counts();
    driver->stop();
    driver->close();

    const double cpu = (process1 - process0) - (excluded1 - excluded0);
    const auto frames = double(frames1 - frames0);
    round.percentOfCore = 100 * cpu / wall;
    round.msPerFrame = frames > 0 ? 1000 * cpu / frames : 0;
    round.framesPerSecond = frames / wall;
    round.serverPercent = 100 * (server1 - server0) / wall;
    round.skipped = skipped1 - skipped0;
    return round;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

std::string show(const Spread& s, const char* format = "%.2f")
{
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, format, s.median);
    std::snprintf(b, sizeof b, format, s.low);
    std::snprintf(c, sizeof c, format, s.high);
    return std::string(a) + " (" + b + "-" + c + ")";
}

template <typename Get>
Spread column(const Side& side, Get get)
{
    std::vector<double> values;
    for (const Round& r : side.rounds)
        values.push_back(get(r));
    return spread(values);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 6;

    testsupport::PrivatePipeWire server;
    if (!server.running()) {
        std::fprintf(stderr, "no private PipeWire server: %s\n", server.problem().c_str());
        return 1;
    }
    if (!server.addCamera("benchcam", "Bench Camera", 0, true, testsupport::PrivatePipeWire::Pictures::FullHdYuyv)) {
        std::fprintf(stderr, "the PipeWire test camera did not come\n");
        return 1;
    }

    auto device = std::make_shared<fakev4l2::FakeV4l2Device>();
    fakev4l2::FakeNode camera;
    camera.card = "Bench Camera";
    camera.formats = {{V4L2_PIX_FMT_YUYV, {{kWidth, kHeight}}, std::nullopt, {{1, 30}}, std::nullopt}};
    device->addNode("/dev/video0", camera);
    const auto picture = fakev4l2::solidImage(V4L2_PIX_FMT_YUYV, kWidth, kHeight, 90, 120, 150);
    device->setGenerator("/dev/video0", kIntervalUs, [picture](std::uint64_t) { return fakev4l2::FakeFrame{picture, 0}; });
    auto timedDevice = std::make_shared<TimedDevice>(device);

    std::vector<Side> sides(2);
    sides[0].name = "V4L2";
    sides[0].make = [timedDevice] { return makeV4l2Driver(timedDevice, "/dev/video0"); };
    sides[0].excludedSeconds = [timedDevice] { return timedDevice->insideSeconds(); };
    sides[0].serverSeconds = [] { return 0.0; };
    sides[1].name = "PipeWire";
    sides[1].make = [] { return makePipeWireDriver("benchcam", "Bench Camera"); };
    sides[1].excludedSeconds = [] { return 0.0; };
    sides[1].serverSeconds = [&server] {
        double sum = 0;
        for (pid_t pid : server.serverProcesses())
            sum += processCpuSeconds(pid);
        return sum;
    };

    std::vector<double> differences;
    for (int r = 0; r < rounds; ++r) {
        const bool pipeWireFirst = r % 2 == 1;
        Round v4l2, pipeWire;
        if (pipeWireFirst)
            pipeWire = measure(sides[1], seconds);
        v4l2 = measure(sides[0], seconds);
        if (!pipeWireFirst)
            pipeWire = measure(sides[1], seconds);
        sides[0].rounds.push_back(v4l2);
        sides[1].rounds.push_back(pipeWire);
        differences.push_back(pipeWire.percentOfCore - v4l2.percentOfCore);
        std::fprintf(stderr, "round %d: V4L2 %.2f%%, PipeWire %.2f%% (+ server %.2f%%)\n", r + 1, v4l2.percentOfCore,
                     pipeWire.percentOfCore, pipeWire.serverPercent);
    }

    std::printf("1920x1080 YUYV at 30 frames/s, %d rounds of %.0f s, median (range)\n\n", rounds, seconds);
    std::printf("| path | %% of a core | CPU ms/frame | frames/s | frames skipped | media server, %% of a core |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const Side& side : sides) {
        std::uint64_t skipped = 0;
        for (const Round& r : side.rounds)
            skipped += r.skipped;
        std::printf("| %s | %s | %s | %s | %llu | %s |\n", side.name.c_str(),
                    show(column(side, [](const Round& r) { return r.percentOfCore; })).c_str(),
                    show(column(side, [](const Round& r) { return r.msPerFrame; }), "%.3f").c_str(),
                    show(column(side, [](const Round& r) { return r.framesPerSecond; }), "%.1f").c_str(),
                    static_cast<unsigned long long>(skipped),
                    side.name == "V4L2" ? "-" : show(column(side, [](const Round& r) { return r.serverPercent; })).c_str());
    }
    std::printf("\nPipeWire minus V4L2, %% of a core (median of the rounds' differences): %s\n",
                show(spread(differences)).c_str());
    return 0;
}
