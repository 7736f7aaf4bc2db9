// Recorder throughput: frames per second through encoding and writing (all worker threads,
// both cores), for MJPEG and uncompressed, at 640x480 and 1920x1080, from BGR24 and YUYV
// frames held in memory. Files go to a temporary folder and are deleted.
//
// Usage: recorder_bench [seconds per case, default 3] [folder, default $TMPDIR or /tmp]
#include "capwindow/recording/recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace capwindow;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kPeriod = 33333;

// A picture with smooth gradients, edges and fine noise, so JPEG has real work to do
// (a flat test card compresses unrealistically well).
std::vector<std::uint8_t> naturalBgr(int w, int h, unsigned seed)
{
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool box = ((x / 97) + (y / 61) + static_cast<int>(seed)) % 5 == 0;
            const int r = (x * 255 / w + noise(random) + (box ? 60 : 0));
            const int g = (y * 255 / h + noise(random));
            const int b = ((x + y) * 255 / (w + h) + noise(random) + (box ? -40 : 0));
            std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    return bgr;
}

std::shared_ptr<Frame> makeFrame(PixelFormat format, int w, int h, unsigned seed)
{
    auto frame = std::make_shared<Frame>();
    frame->format = format;
    frame->width = w;
    frame->height = h;
    const auto bgr = naturalBgr(w, h, seed);
    if (format == PixelFormat::BGR24) {
        frame->stride = w * 3;
        frame->data = bgr;
    } else { // YUYV, BT.601 limited range
        frame->stride = w * 2;
        frame->data.resize(static_cast<std::size_t>(w) * h * 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                const std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y) * w + x) * 3;
                auto luma = [](const std::uint8_t* q) { return 16 + (66 * q[2] + 129 * q[1] + 25 * q[0] + 128) / 256; };
                const int b = (p[0] + p[3]) / 2, g = (p[1] + p[4]) / 2, r = (p[2] + p[5]) / 2;
                std::uint8_t* d = frame->data.data() + static_cast<std::size_t>(y) * w * 2 + x * 2;
                d[0] = static_cast<std::uint8_t>(luma(p));
                d[1] = static_cast<std::uint8_t>(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
                d[2] = static_cast<std::uint8_t>(luma(p + 3));
                d[3] = static_cast<std::uint8_t>(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
            }
    }
    frame->size = frame->data.size();
    return frame;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double fps = 0, cpuPerFrameMs = 0, bytesPerFrame = 0;
    std::uint32_t frames = 0, dropped = 0;
};

Result run(const std::filesystem::path& folder, Codec codec, PixelFormat format, int w, int h, double seconds)
{
    // A pool of frames, as a driver keeps: each is restamped and pushed again once the
    // recorder has let go of it.
    std::vector<std::shared_ptr<Frame>> pool;
    for (unsigned i = 0; i < 4; ++i)
        pool.push_back(makeFrame(format, w, h, i));
    for (unsigned i = 4; i < 16; ++i)
        pool.push_back(std::make_shared<Frame>(*pool[i % 4]));
    RecorderConfig config;
    config.path = (folder / "bench.avi").string();
    config.input = VideoFormat{format, w, h, kPeriod};
    config.microSecPerFrame = kPeriod;
    config.compression.codec = codec;
    config.compression.quality = 85;
    config.queueFrames = 8;
    config.diskReserveBytes = 0;
    std::string error;
    auto recorder = Recorder::start(config, nullptr, &error);
    if (!recorder) {
        std::fprintf(stderr, "cannot start: %s\n", error.c_str());
        return {};
    }
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::uint32_t pushed = 0;
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        // Keep the queue nearly full without ever overrunning it.
        while (pushed >= recorder->stats().framesWritten + config.queueFrames - 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::shared_ptr<Frame>& frame = pool[pushed % pool.size()];
        while (frame.use_count() > 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        frame->timestampUs = static_cast<std::int64_t>(pushed) * kPeriod;
        frame->sequence = pushed;
        recorder->pushFrame(frame);
        ++pushed;
    }
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Result r;
    const auto s = recorder->stats();
    r.frames = s.framesWritten;
    r.dropped = s.framesDropped;
    r.fps = s.framesWritten / wall;
    r.cpuPerFrameMs = (cpuSeconds() - cpu0) * 1000 / std::max<std::uint32_t>(s.framesWritten, 1);
    r.bytesPerFrame = static_cast<double>(std::filesystem::file_size(config.path)) / std::max<std::uint32_t>(s.framesWritten, 1);
    std::filesystem::remove(config.path);
    return r;
}

// The same frames through the ffmpeg command line (rawvideo in, MJPEG to AVI), for comparison.
// -q:v sets its quality; the KB/frame column shows how close the file sizes are.
Result runFfmpeg(const std::filesystem::path& folder, int w, int h, int quality, std::uint32_t frames)
{
    const auto raw = folder / "frames.bgr";
    {
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        if (!f)
            return {};
        std::vector<std::shared_ptr<Frame>> sources;
        for (unsigned i = 0; i < 4; ++i)
            sources.push_back(makeFrame(PixelFormat::BGR24, w, h, i));
        for (std::uint32_t n = 0; n < frames; ++n)
            std::fwrite(sources[n % 4]->data.data(), 1, sources[n % 4]->size, f);
        std::fclose(f);
    }
    const auto out = folder / "ffmpeg.avi";
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(w) + "x" +
                                std::to_string(h) + " -r 30 -i " + raw.string() + " -c:v mjpeg -q:v " +
                                std::to_string(quality) + " -f avi " + out.string();
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_CHILDREN, &after);
    Result r;
    if (rc == 0) {
        const auto cpu = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        r.frames = frames;
        r.fps = frames / wall;
        r.cpuPerFrameMs = (cpu(after) - cpu(before)) * 1000 / frames;
        r.bytesPerFrame = static_cast<double>(std::filesystem::file_size(out)) / frames;
    }
    std::filesystem::remove(raw);
    std::filesystem::remove(out);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
    const auto folder = base / ("recorder_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    std::printf("Recorder throughput, %.1f s per case, %u hardware threads, files in %s\n", seconds,
                std::thread::hardware_concurrency(), folder.c_str());
    std::printf("%-13s %-6s %-10s %9s %9s %12s %10s %8s\n", "codec", "input", "size", "frames/s", "MPix/s",
                "CPU ms/frame", "KB/frame", "dropped");
    for (const Codec codec : {Codec::Mjpeg, Codec::Uncompressed})
        for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}})
            for (const PixelFormat format : {PixelFormat::BGR24, PixelFormat::YUYV}) {
                const Result r = run(folder, codec, format, w, h, seconds);
                std::printf("%-13s %-6s %4dx%-5d %9.1f %9.1f %12.2f %10.1f %8u\n", codecName(codec),
                            pixelFormatName(format), w, h, r.fps, r.fps * w * h / 1e6, r.cpuPerFrameMs,
                            r.bytesPerFrame / 1024, r.dropped);
                std::fflush(stdout);
            }
    {
        // The cost of one status query while a recording runs (stats() reads atomics only).
        RecorderConfig config;
        config.path = (folder / "stats.avi").string();
        config.input = VideoFormat{PixelFormat::YUYV, 640, 480, kPeriod};
        config.microSecPerFrame = kPeriod;
        config.diskReserveBytes = 0;
        std::string error;
        if (auto recorder = Recorder::start(config, nullptr, &error)) {
            constexpr int kQueries = 1000000;
            std::uint64_t sum = 0;
            const auto t0 = Clock::now();
            for (int i = 0; i < kQueries; ++i)
                sum += recorder->stats().framesWritten;
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kQueries;
            std::printf("\nOne status query (Recorder::stats) during a recording: %.1f ns%s\n", ns, sum ? "" : "");
            recorder->stop(StopReason::Requested);
            recorder->wait();
        }
        std::filesystem::remove(config.path);
    }

    std::printf("\nThe same BGR24 frames through the ffmpeg command line (MJPEG to AVI, -q:v 4, about the same file size):\n");
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        const Result mine = run(folder, Codec::Mjpeg, PixelFormat::BGR24, w, h, seconds);
        const Result theirs = runFfmpeg(folder, w, h, 4, w > 1000 ? 150 : 600);
        std::printf("%-13s %-6s %4dx%-5d %9.1f %9.1f %12.2f %10.1f   recorder/ffmpeg speed %.1fx\n", "ffmpeg MJPEG",
                    "BGR24", w, h, theirs.fps, theirs.fps * w * h / 1e6, theirs.cpuPerFrameMs, theirs.bytesPerFrame / 1024,
                    theirs.fps > 0 ? mine.fps / theirs.fps : 0.0);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
