// The capture window's own costs, driven through the capture messages as the program drives
// it: the CPU of previewing 640x480 at the 100 ms preview rate (conversion and painting, on
// an offscreen window), set against the same connected source with preview off; and the
// cost of one status query (capGetStatus through sendMessage); and the frames lost between
// timed recordings started back to back, as monitoring starts them (a 100 ms timer that
// starts the next file once the last one has ended), read from the sequence numbers that the
// test pattern draws into every frame.
//
// Usage: capture_window_bench [seconds per phase, default 3]
#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "capwindow/capture_services.h"
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/media/sequence_strip.h"
#include "platform/handle_table.h"
#include "platform/window_class.h"
#include "thread_cpu.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace capture;
using Clock = std::chrono::steady_clock;
using platform::HWND;

namespace {

struct PhaseCost {
    double uiPercent = 0, otherPercent = 0;
};

// Runs the event loop for `seconds` and returns the CPU of the UI thread and of all other
// threads (the source's thread among them) as shares of one core.
PhaseCost runPhase(double seconds)
{
    const long ui = ::getpid();
    const bench::ThreadIds all = bench::threadIds();
    bench::ThreadIds others = all;
    others.erase(ui);
    const double ui0 = bench::threadCpuSeconds(ui), others0 = bench::groupCpuSeconds(others);
    const auto t0 = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return {(bench::threadCpuSeconds(ui) - ui0) / wall * 100, (bench::groupCpuSeconds(others) - others0) / wall * 100};
}

// The sequence numbers drawn into the frames of an AVI file, in order (ffmpeg decodes it;
// frames whose strip cannot be read are left out).
std::vector<std::uint32_t> sequencesInFile(const std::string& path, int w, int h)
{
    std::vector<std::uint32_t> sequences;
    const std::string command =
        "ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return sequences;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 3);
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size())
        if (const auto sequence = capwindow::decodeSequenceStrip(frame.data(), w, h, w * 3))
            sequences.push_back(*sequence);
    ::pclose(pipe);
    return sequences;
}

// Timed recordings of `seconds` each, started back to back by a 100 ms timer as monitoring
// does; prints, per hand-over, the frames missing between the last frame of one file and the
// first of the next.
void backToBack(HWND window, int files, std::uint32_t seconds, const std::filesystem::path& folder)
{
    CAPTUREPARMS setup{};
    capCaptureGetSetup(window, &setup, kCaptureParmsSize);
    setup.fLimitEnabled = 1;
    setup.wTimeLimit = seconds;
    setup.dwRequestMicroSecPerFrame = 33333;
    setup.fMakeUserHitOKToCapture = 0;
    capCaptureSetSetup(window, &setup, kCaptureParmsSize);

    std::vector<std::string> paths;
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        CAPSTATUS status{};
        capGetStatus(window, &status, kCapStatusSize);
        if (status.fCapturingNow != 0)
            return;
        if (static_cast<int>(paths.size()) == files) {
            loop.quit();
            return;
        }
        paths.push_back((folder / ("segment" + std::to_string(paths.size()) + ".avi")).string());
        if (capFileSetCaptureFile(window, paths.back().c_str()) == 0 || capCaptureSequence(window) == 0) {
            std::fprintf(stderr, "cannot start %s\n", paths.back().c_str());
            loop.quit();
        }
    });
    timer.start();
    loop.exec();

    std::printf("\nBack-to-back timed recordings of %u s (monitoring's 100 ms timer), frames by decoded sequence number\n",
                seconds);
    std::printf("%-14s %8s %10s %10s %16s %22s\n", "file", "frames", "first", "last", "missing inside", "missing before it");
    bool havePrevious = false;
    std::uint32_t previousLast = 0;
    std::uint64_t lostBetween = 0, lostInside = 0, total = 0;
    for (const std::string& path : paths) {
        const auto sequences = sequencesInFile(path, 640, 480);
        std::filesystem::remove(path);
        if (sequences.empty()) {
            std::printf("%-14s %8s\n", std::filesystem::path(path).filename().c_str(), "no frames read");
            havePrevious = false;
            continue;
        }
        std::uint64_t inside = 0;
        for (std::size_t i = 1; i < sequences.size(); ++i)
            if (sequences[i] > sequences[i - 1] + 1)
                inside += sequences[i] - sequences[i - 1] - 1;
        const long long before =
            havePrevious ? static_cast<long long>(sequences.front()) - static_cast<long long>(previousLast) - 1 : 0;
        char beforeText[32] = "-";
        if (havePrevious)
            std::snprintf(beforeText, sizeof beforeText, "%lld", before);
        std::printf("%-14s %8zu %10u %10u %16llu %22s\n", std::filesystem::path(path).filename().c_str(),
                    sequences.size(), sequences.front(), sequences.back(), static_cast<unsigned long long>(inside),
                    beforeText);
        lostInside += inside;
        lostBetween += havePrevious && before > 0 ? static_cast<std::uint64_t>(before) : 0;
        total += sequences.size();
        previousLast = sequences.back();
        havePrevious = true;
    }
    std::printf("frames recorded %llu, lost between files %llu, lost inside files %llu\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(lostBetween),
                static_cast<unsigned long long>(lostInside));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;

    capwindow::CaptureServices services;
    services.hub = std::make_shared<capwindow::DeviceHub>([] {
        return std::vector<capwindow::DeviceSource>{{"test-pattern", [] { return capwindow::makeTestPatternDriver(); }}};
    });
    services.startRecorder = [](const capwindow::RecorderConfig& config, capwindow::Recorder::FinishedCallback finished,
                                capwindow::Error* error) { return capwindow::Recorder::start(config, std::move(finished), error); };
    // The format dialog answers at once: YUYV (as cameras deliver) 640x480 at 30 frames per second.
    services.videoFormatDialog = [](QWidget*, const capwindow::CameraChoice& cameras,
                                    const std::vector<capwindow::FormatOption>&, const capwindow::VideoFormat&) {
        return std::optional<capwindow::VideoFormatAnswer>(
            {cameras.current, capwindow::VideoFormat{capwindow::PixelFormat::YUYV, 640, 480, 33333}});
    };
    capwindow::registerCaptureWindowClassWith(services);

    QWidget parent;
    parent.resize(700, 560);
    parent.show();
    const auto window = capCreateCaptureWindowA("bench", 0x50000000, 0, 0, 660, 500, platform::handleOf(&parent), 0);
    if (!window || capDriverConnect(window, 0) != 1 || capDlgVideoFormat(window) != 1) {
        std::fprintf(stderr, "cannot set up the capture window with the test pattern at 640x480\n");
        return 1;
    }
    CAPSTATUS status{};
    capGetStatus(window, &status, kCapStatusSize);
    std::printf("Capture window, test pattern %ux%u YUYV at 30 frames/s, offscreen, %.1f s per phase\n",
                status.uiImageWidth, status.uiImageHeight, seconds);
    std::printf("%-28s %12s %16s %10s\n", "phase", "UI thread %", "other threads %", "total %");

    const PhaseCost idle = runPhase(seconds);
    std::printf("%-28s %12.2f %16.2f %10.2f\n", "connected, preview off", idle.uiPercent, idle.otherPercent,
                idle.uiPercent + idle.otherPercent);
    capPreviewRate(window, 100);
    capPreview(window, 1);
    const PhaseCost preview = runPhase(seconds);
    std::printf("%-28s %12.2f %16.2f %10.2f\n", "preview on, rate 100 ms", preview.uiPercent, preview.otherPercent,
                preview.uiPercent + preview.otherPercent);
    std::printf("preview's own cost (on minus off): %.2f%% of one core\n",
                preview.uiPercent + preview.otherPercent - idle.uiPercent - idle.otherPercent);

    // The status query while previewing: a message through the window table to the window.
    constexpr int kQueries = 200000;
    std::uint64_t sum = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kQueries; ++i) {
        capGetStatus(window, &status, kCapStatusSize);
        sum += status.dwCurrentVideoFrame;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kQueries;
    std::printf("\nOne status query (capGetStatus through sendMessage) while previewing: %.0f ns%s\n", ns,
                sum == 1 ? " " : "");

    const auto folder = std::filesystem::temp_directory_path() / ("capture_window_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    backToBack(window, 4, 2, folder);
    std::filesystem::remove_all(folder);

    capPreview(window, 0);
    capDriverDisconnect(window);
    return 0;
}
