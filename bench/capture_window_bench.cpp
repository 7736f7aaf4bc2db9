// The capture window's own costs, driven through the capture messages as the program drives
// it: the CPU of previewing 640x480 at the 100 ms preview rate (conversion and painting, on
// an offscreen window), set against the same connected source with preview off; and the
// cost of one status query (capGetStatus through sendMessage).
//
// Usage: capture_window_bench [seconds per phase, default 3]
#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "capwindow/capture_services.h"
#include "capwindow/drivers/test_pattern_driver.h"
#include "platform/handle_table.h"
#include "platform/window_class.h"
#include "thread_cpu.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace capture;
using Clock = std::chrono::steady_clock;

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
                                std::string* error) { return capwindow::Recorder::start(config, std::move(finished), error); };
    // The format dialog answers at once: YUYV (as cameras deliver) 640x480 at 30 frames per second.
    services.videoFormatDialog = [](QWidget*, const std::vector<capwindow::FormatOption>&,
                                    const capwindow::VideoFormat&) {
        return std::optional<capwindow::VideoFormat>(capwindow::VideoFormat{capwindow::PixelFormat::YUYV, 640, 480, 33333});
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

    capPreview(window, 0);
    capDriverDisconnect(window);
    return 0;
}
