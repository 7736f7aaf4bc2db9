// The recorder's side of the codec comparison (driven by bench/codec_day.py, which runs
// ffmpeg's encoders with the same settings on the same raw file):
//
//   codec_day_bench record   RAW W H FPS CODEC QUALITY SPEED OUT.avi
//       Reads the raw YUYV file frame by frame into pooled frames, as a V4L2 driver fills them,
//       and records them through a real Recorder as fast as it takes them without dropping
//       one. The caller measures the whole process, like ffmpeg's.
//   codec_day_bench realtime RAW W H FPS CODEC QUALITY SPEED SECONDS
//       The file's frames (the first 60, held in memory) delivered at FPS by a thread of their
//       own, as a camera does; prints the frames written and dropped, and the recorder's
//       threads' CPU as a share of one core.
//
// CODEC is mjpeg, h264 or mpeg4; SPEED one of H.264's steps: fastest, fast, balanced, smallest.
// Output is one line of key=value pairs.
#include "capwindow/recording/recorder.h"
#include "thread_cpu.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace capwindow;
using Clock = std::chrono::steady_clock;

namespace {

struct Setup {
    const char* raw = nullptr;
    int width = 0, height = 0;
    std::uint32_t periodUs = 66666;
    CompressionSettings compression;
    std::size_t frameBytes() const { return std::size_t(width) * height * 2; }
};

bool parseSetup(char** argv, Setup* s)
{
    s->raw = argv[2];
    s->width = std::atoi(argv[3]);
    s->height = std::atoi(argv[4]);
    const int fps = std::atoi(argv[5]);
    if (s->width <= 0 || s->height <= 0 || fps <= 0)
        return false;
    s->periodUs = std::uint32_t(1000000 / fps);
    const std::string codec = argv[6], speed = argv[8];
    if (codec == "mjpeg")
        s->compression.codec = Codec::Mjpeg;
    else if (codec == "h264")
        s->compression.codec = Codec::H264;
    else if (codec == "mpeg4")
        s->compression.codec = Codec::Mpeg4;
    else
        return false;
    s->compression.codecChosen = true;
    s->compression.quality = std::atoi(argv[7]);
    s->compression.h264Hardware = false; // the comparison is with ffmpeg's x264
    const std::pair<const char*, H264Speed> steps[] = {{"fastest", H264Speed::Fastest},
                                                        {"fast", H264Speed::Fast},
                                                        {"balanced", H264Speed::Balanced},
                                                        {"smallest", H264Speed::Smallest}};
    for (const auto& [name, step] : steps)
        if (speed == name) {
            s->compression.h264Speed = step;
            return true;
        }
    return false;
}

void describe(Frame& frame, const Setup& s, std::uint64_t n, std::int64_t startUs)
{
    frame.format = PixelFormat::YUYV;
    frame.width = s.width;
    frame.height = s.height;
    frame.stride = s.width * 2;
    frame.size = s.frameBytes();
    frame.timestampUs = startUs + std::int64_t(n) * s.periodUs;
    frame.sequence = n;
}

std::unique_ptr<Recorder> startRecorder(const std::string& path, const Setup& s, std::uint32_t queue)
{
    RecorderConfig config;
    config.path = path;
    config.input = VideoFormat{PixelFormat::YUYV, s.width, s.height, s.periodUs};
    config.microSecPerFrame = s.periodUs;
    config.compression = s.compression;
    config.queueFrames = queue;
    config.diskReserveBytes = 0;
    config.replaceExisting = true;
    Error error;
    auto recorder = Recorder::start(config, nullptr, &error);
    if (!recorder)
        std::fprintf(stderr, "cannot start the recorder: %s\n", error.text.c_str());
    return recorder;
}

int record(const Setup& s, const char* out)
{
    constexpr std::uint32_t kQueue = 8;
    const bench::ThreadIds before = bench::threadIds();
    auto recorder = startRecorder(out, s, kQueue);
    if (!recorder)
        return 1;
    const bench::ThreadIds recorderThreads = bench::newThreads(before, bench::threadIds());
    std::FILE* f = std::fopen(s.raw, "rb");
    if (!f)
        return 1;
    FramePool pool(kQueue + 4);
    SlotClock clock(s.periodUs);
    std::uint32_t pushed = 0;
    for (;;) {
        // Never overrun the queue: a dropped frame would flatter the figures.
        while (pushed >= recorder->stats().framesWritten + kQueue - 1)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        MutableFramePtr frame = pool.acquire(s.frameBytes());
        if (std::fread(frame->data.data(), 1, s.frameBytes(), f) != s.frameBytes())
            break;
        describe(*frame, s, pushed, 0);
        if (const auto place = clock.place(*frame))
            recorder->pushFrame(frame, *place);
        ++pushed;
    }
    std::fclose(f);
    while (recorder->stats().framesWritten < pushed)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double pipelineCpu = bench::groupCpuSeconds(recorderThreads);
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const auto st = recorder->stats();
    std::printf("frames=%u dropped=%u bytes=%llu pipeline_cpu=%.4f\n", st.framesWritten, st.framesDropped,
                static_cast<unsigned long long>(std::filesystem::file_size(out)), pipelineCpu);
    return st.framesDropped == 0 && st.framesWritten == pushed ? 0 : 2;
}

int realtime(const Setup& s, double seconds)
{
    std::vector<std::vector<std::uint8_t>> frames;
    if (std::FILE* f = std::fopen(s.raw, "rb")) {
        for (int i = 0; i < 60; ++i) {
            std::vector<std::uint8_t> frame(s.frameBytes());
            if (std::fread(frame.data(), 1, frame.size(), f) != frame.size())
                break;
            frames.push_back(std::move(frame));
        }
        std::fclose(f);
    }
    if (frames.empty())
        return 1;
    const auto path = std::filesystem::temp_directory_path() / ("codec_day_bench_" + std::to_string(getpid()) + ".avi");
    const bench::ThreadIds before = bench::threadIds();
    auto recorder = startRecorder(path.string(), s, 10);
    if (!recorder)
        return 1;
    const bench::ThreadIds measured = bench::newThreads(before, bench::threadIds());
    std::atomic<bool> stop{false};
    std::thread source([&] {
        FramePool pool(16);
        SlotClock clock(s.periodUs);
        const auto start = Clock::now();
        const std::int64_t startUs = steadyNowUs();
        for (std::uint64_t n = 0; !stop; ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(n * s.periodUs));
            MutableFramePtr frame = pool.acquire(s.frameBytes());
            std::memcpy(frame->data.data(), frames[n % frames.size()].data(), s.frameBytes());
            describe(*frame, s, n, startUs);
            if (const auto place = clock.place(*frame))
                recorder->pushFrame(frame, *place);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = bench::groupCpuSeconds(measured);
    const auto written0 = recorder->stats().framesWritten;
    const auto dropped0 = recorder->stats().framesDropped;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = bench::groupCpuSeconds(measured) - cpu0;
    const auto st = recorder->stats();
    stop = true;
    source.join();
    recorder->stop(StopReason::Requested);
    recorder->wait();
    std::filesystem::remove(path);
    std::printf("frames=%u dropped=%u core_percent=%.2f\n", st.framesWritten - written0, st.framesDropped - dropped0,
                cpu / wall * 100);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: codec_day_bench record RAW W H FPS CODEC QUALITY SPEED OUT.avi\n"
                         "       codec_day_bench realtime RAW W H FPS CODEC QUALITY SPEED SECONDS\n");
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    if (argc != 10 || !parseSetup(argv, &setup))
        return usage();
    const std::string mode = argv[1];
    if (mode == "record")
        return record(setup, argv[9]);
    if (mode == "realtime")
        return realtime(setup, std::atof(argv[9]));
    return usage();
}
