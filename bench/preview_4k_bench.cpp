// What a 4K camera's MJPEG costs while it is copied into a file and previewed, as the program
// does it: a capture window (offscreen) connected to a camera that sends 3840x2160 MJPEG at
// 30 frames/s, recording with the camera's frames copied, the preview at the program's 100 ms
// rate in a window that shows 800x600 of the picture (the capture window is made at the
// image's size inside a smaller main window, as the format command makes it).
//
// The camera's frames are made here: a photograph from Debian's lomiri-wallpapers-16.04 panned
// across at 3840x2160 with sensor-like noise in every frame (ffmpeg's filters, as fair_mjpeg.py
// makes its 1080p clip), compressed by libjpeg-turbo at quality 80, 4:2:2, as USB cameras send.
// The camera's thread copies each frame into a pooled buffer, as the V4L2 driver does.
//
// Each round records twice, taking turns: preview off, then preview on (the order turns every
// round). Per phase: CPU of every thread but the camera's, per frame and as % of one core; and
// the longest time the window's thread was held (a 1 ms timer's longest late firing); the
// process's peak resident memory during the phase (VmHWM, reset at its start).
// The table ends with the medians and the range over the rounds.
//
// Usage: preview_4k_bench [rounds, default 5] [seconds per phase, default 6] [noise, default 6]
// (the noise's strength, ffmpeg's `noise=alls`: 6 as fair_mjpeg.py, lower for a camera that
// smooths its sensor's noise away; the JPEG frames grow with it)
#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "capwindow/capture_services.h"
#include "capwindow/drivers/driver.h"
#include "capwindow/media/frame.h"
#include "platform/handle_table.h"
#include "platform/window_class.h"
#include "thread_cpu.h"

#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/syscall.h>
#include <unistd.h>

using namespace capture;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 3840, kHeight = 2160;
constexpr std::uint32_t kIntervalUs = 33333;
constexpr int kClipFrames = 30;
// The window's thread is watched by a timer of this period: the longest it fires late is the
// longest hold. Each firing costs the thread a little, so not every millisecond.
constexpr int kTickMs = 10;
constexpr const char* kPhoto = "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg";

// The clip as a camera would send it: one JPEG image per frame.
std::vector<std::vector<unsigned char>> makeCameraClip(int noise)
{
    const std::string filter = "scale=3840:-2,crop=3840:2160:x='min(iw-3840,n*11.2)':y='min(ih-2160,n*3)',"
                               "format=gbrp,noise=alls=" + std::to_string(noise) + ":allf=t,format=bgr24";
    const std::string command = std::string("ffmpeg -nostdin -v error -loop 1 -framerate 30 -i '") + kPhoto +
                                "' -vf \"" + filter + "\" -frames:v " + std::to_string(kClipFrames) +
                                " -f rawvideo -pix_fmt bgr24 -";
    std::vector<std::vector<unsigned char>> clip;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return clip;
    tjhandle compressor = tjInitCompress();
    std::vector<unsigned char> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
    while (std::fread(bgr.data(), 1, bgr.size(), pipe) == bgr.size()) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(compressor, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &jpeg, &size, TJSAMP_422, 80,
                        0) == 0)
            clip.emplace_back(jpeg, jpeg + size);
        tjFree(jpeg);
    }
    tjDestroy(compressor);
    ::pclose(pipe);
    return clip;
}

// A camera that sends the clip over and over at 30 frames/s, on its own thread.
class ClipCamera final : public capwindow::Driver {
public:
    ClipCamera(const std::vector<std::vector<unsigned char>>& clip, std::atomic<long>& threadId)
        : clip_(clip), threadId_(threadId)
    {
    }
    ~ClipCamera() override { stop(); }

    std::string name() const override { return "4K camera"; }
    bool open() override { return open_ = true; }
    void close() override
    {
        stop();
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    std::vector<capwindow::FormatOption> formats() const override
    {
        return {{capwindow::PixelFormat::MJPEG, kWidth, kHeight, {kIntervalUs}}};
    }
    capwindow::VideoFormat format() const override
    {
        return {capwindow::PixelFormat::MJPEG, kWidth, kHeight, kIntervalUs};
    }
    bool setFormat(const capwindow::VideoFormat&) override { return true; }
    bool start(capwindow::DriverCallbacks callbacks, int) override
    {
        if (thread_.joinable())
            return false;
        stopping_ = false;
        callbacks_ = std::move(callbacks);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    bool isStreaming() const override { return thread_.joinable(); }

private:
    void run()
    {
        threadId_ = static_cast<long>(::syscall(SYS_gettid));
        const auto start = Clock::now();
        for (std::uint64_t n = 0;; ++n) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_until(lock, start + std::chrono::microseconds(n * kIntervalUs), [this] { return stopping_; }))
                    return;
            }
            const auto& jpeg = clip_[n % clip_.size()];
            capwindow::MutableFramePtr frame = pool_.acquire(jpeg.size());
            frame->format = capwindow::PixelFormat::MJPEG;
            frame->width = kWidth;
            frame->height = kHeight;
            frame->stride = 0;
            std::copy(jpeg.begin(), jpeg.end(), frame->data.begin());
            frame->size = jpeg.size();
            frame->timestampUs = capwindow::steadyNowUs();
            frame->sequence = n;
            frame->deviceSequence = n;
            callbacks_.onFrame(frame);
        }
    }

    const std::vector<std::vector<unsigned char>>& clip_;
    std::atomic<long>& threadId_;
    capwindow::FramePool pool_;
    capwindow::DriverCallbacks callbacks_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool open_ = false;
};

std::string threadName(long id)
{
    std::string name;
    if (std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(id) + "/comm").c_str(), "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, f))
            name = text;
        std::fclose(f);
    }
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

struct Phase {
    double percent = 0;   // of one core, every thread but the camera's
    double msPerFrame = 0;
    double longestHoldMs = 0; // of the window's thread
    double peakRssMb = 0;     // the process's resident memory at its highest in the phase
};

// The process's resident memory at its highest (VmHWM) since the last reset, in MB.
double peakRssMb()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb / 1024;
}

// Starts the peak over from the memory resident now (Linux: "5" to clear_refs).
void resetPeakRss()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Records for `seconds` with the preview on or off and measures.
Phase runPhase(platform::HWND window, bool preview, double seconds, long cameraThread, const std::string& file)
{
    resetPeakRss();
    capPreview(window, preview ? 1 : 0);
    capFileSetCaptureFile(window, file.c_str());
    if (capCaptureSequence(window) != 1) {
        std::fprintf(stderr, "the recording did not start\n");
        std::exit(1);
    }
    // Settle: the recorder's threads start and the first frames arrive.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    bench::ThreadIds threads = bench::threadIds();
    threads.erase(cameraThread);
    CAPSTATUS status{};
    capGetStatus(window, &status, kCapStatusSize);
    const std::uint32_t frames0 = status.dwCurrentVideoFrame;
    const double cpu0 = bench::groupCpuSeconds(threads);
    std::map<long, double> cpuAt0;
    for (long id : threads)
        cpuAt0[id] = bench::threadCpuSeconds(id);
    const auto t0 = Clock::now();

    QEventLoop loop;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(kTickMs);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    sinceTick.start();
    tick.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    const double seconds0 = std::chrono::duration<double>(Clock::now() - t0).count();

    const double cpu = bench::groupCpuSeconds(threads) - cpu0;
    if (std::getenv("PREVIEW_BENCH_THREADS")) {
        for (long id : bench::threadIds()) {
            const double busy = bench::threadCpuSeconds(id) - (cpuAt0.count(id) ? cpuAt0[id] : 0);
            if (busy > 0.01 && id != cameraThread)
                std::printf("    thread %ld %-16s %6.2f%%\n", id, threadName(id).c_str(), busy / seconds0 * 100);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    capGetStatus(window, &status, kCapStatusSize);
    const std::uint32_t frames = status.dwCurrentVideoFrame - frames0;
    capCaptureStop(window);
    QEventLoop finish;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CAPSTATUS s{};
        capGetStatus(window, &s, kCapStatusSize);
        if (!s.fCapturingNow)
            finish.quit();
    });
    poll.start(20);
    finish.exec();
    std::filesystem::remove(file);
    return {cpu / wall * 100, frames ? cpu * 1000 / frames : 0, longest / 1e6 - kTickMs, peakRssMb()};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

void printSummary(const char* name, const std::vector<double>& values)
{
    std::printf("  %-34s %7.2f (%.2f-%.2f)\n", name, median(values), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 6.0;
    const int noise = argc > 3 ? std::atoi(argv[3]) : 6;

    const auto clip = makeCameraClip(noise);
    if (clip.size() != kClipFrames) {
        std::fprintf(stderr, "cannot make the clip from %s (ffmpeg and lomiri-wallpapers-16.04 are needed)\n", kPhoto);
        return 1;
    }
    std::size_t bytes = 0;
    for (const auto& jpeg : clip)
        bytes += jpeg.size();

    std::atomic<long> cameraThread{0};
    capwindow::CaptureServices services;
    services.hub = std::make_shared<capwindow::DeviceHub>([&] {
        return std::vector<capwindow::DeviceSource>{
            {"4k-camera", [&] { return std::make_unique<ClipCamera>(clip, cameraThread); }}};
    });
    services.startRecorder = [](const capwindow::RecorderConfig& config, capwindow::Recorder::FinishedCallback finished,
                                capwindow::Error* error) { return capwindow::Recorder::start(config, std::move(finished), error); };
    capwindow::registerCaptureWindowClassWith(services);

    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    const auto window =
        capCreateCaptureWindowA("bench", 0x50000000, 0, 0, kWidth, kHeight, platform::handleOf(&parent), 0);
    if (!window || capDriverConnect(window, 0) != 1) {
        std::fprintf(stderr, "cannot set up the capture window\n");
        return 1;
    }
    CAPTUREPARMS setup{};
    capCaptureGetSetup(window, &setup, kCaptureParmsSize);
    setup.dwRequestMicroSecPerFrame = kIntervalUs;
    setup.fMakeUserHitOKToCapture = 0;
    setup.fCaptureAudio = 0;
    capCaptureSetSetup(window, &setup, kCaptureParmsSize);
    capPreviewRate(window, 100);

    const auto folder = std::filesystem::temp_directory_path() / ("preview_4k_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::printf("4K camera MJPEG %dx%d at 30 frames/s (noise %d, %.0f KB per frame), copied into a file, preview 100 ms in a "
                "window showing 800x600; %d rounds of %.1f s per phase\n",
                kWidth, kHeight, noise, bytes / 1024.0 / clip.size(), rounds, seconds);
    std::printf("%-6s %-12s %12s %14s %24s %14s\n", "round", "preview", "% of a core", "CPU ms/frame",
                "window's thread held ms", "peak RSS MB");
    std::vector<double> off, on, offMs, onMs, holdOff, holdOn, added, rssOff, rssOn;
    for (int round = 0; round < rounds; ++round) {
        Phase result[2];
        for (int i = 0; i < 2; ++i) {
            const bool preview = (i + round) % 2 == 1;
            result[preview] = runPhase(window, preview, seconds, cameraThread, (folder / "copy.avi").string());
            std::printf("%-6d %-12s %12.2f %14.3f %24.1f %14.0f\n", round + 1, preview ? "on" : "off",
                        result[preview].percent, result[preview].msPerFrame, result[preview].longestHoldMs,
                        result[preview].peakRssMb);
            std::fflush(stdout);
        }
        off.push_back(result[0].percent);
        on.push_back(result[1].percent);
        offMs.push_back(result[0].msPerFrame);
        onMs.push_back(result[1].msPerFrame);
        holdOff.push_back(result[0].longestHoldMs);
        holdOn.push_back(result[1].longestHoldMs);
        added.push_back(result[1].percent - result[0].percent);
        rssOff.push_back(result[0].peakRssMb);
        rssOn.push_back(result[1].peakRssMb);
    }
    std::filesystem::remove_all(folder);
    std::printf("medians (range) over %d rounds:\n", rounds);
    printSummary("copy, preview off: % of a core", off);
    printSummary("copy, preview off: CPU ms/frame", offMs);
    printSummary("copy + preview: % of a core", on);
    printSummary("copy + preview: CPU ms/frame", onMs);
    printSummary("the preview adds (within rounds), %", added);
    printSummary("window's thread held, preview off, ms", holdOff);
    printSummary("window's thread held, preview on, ms", holdOn);
    printSummary("peak resident memory, preview off, MB", rssOff);
    printSummary("peak resident memory, preview on, MB", rssOn);
    capDriverDisconnect(window);
    return 0;
}
