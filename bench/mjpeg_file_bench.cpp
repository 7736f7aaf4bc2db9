// The recorder's side of the fair MJPEG comparison (driven by bench/fair_mjpeg.py, which runs
// ffmpeg and GStreamer on the same raw file):
//
//   mjpeg_file_bench record   RAW W H FORMAT QUALITY OUT.avi
//       Reads the raw file frame by frame into pooled frames, as a driver fills them, and
//       records them through a real Recorder as fast as it takes them without dropping one.
//       The whole process is what is measured (by the caller), like ffmpeg's.
//   mjpeg_file_bench limit    RAW W H QUALITY SECONDS
//       libjpeg-turbo alone, as its own benchmark calls it: tjCompress2 from BGR24 at 4:2:0
//       with the accurate DCT, on one thread, on the file's frames held in memory; beside it
//       the recorder's compressor alone on the same frames. Prints CPU seconds of each.
//   mjpeg_file_bench realtime RAW W H FORMAT QUALITY SECONDS
//       The file's frames (the first 60, held in memory) delivered at 30 frames per second by
//       a thread of their own to a real Recorder; prints the recorder's threads' CPU as a
//       share of one core.
//   mjpeg_file_bench sound-cost RAW W H FORMAT QUALITY SECONDS ROUNDS
//       The same real-time recording without and with sound (48 kHz stereo from the test
//       tone, the sound source's thread counted too), alternated ROUNDS times; prints the
//       medians and ranges of both, what sound adds, and the median and range of the
//       difference within each round.
//
// FORMAT is bgr24 or yuyv. Output is one line of key=value pairs.
#include "capwindow/recording/jpeg_compressor.h"
#include "capwindow/recording/recorder.h"
#include "capwindow/sound/sound_feed.h"
#include "capwindow/sound/test_tone.h"
#include "thread_cpu.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace capwindow;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kPeriod = 33333;

struct Clip {
    int width = 0, height = 0;
    PixelFormat format = PixelFormat::BGR24;
    std::size_t frameBytes() const
    {
        return static_cast<std::size_t>(width) * height * (format == PixelFormat::BGR24 ? 3 : 2);
    }
    int stride() const { return width * (format == PixelFormat::BGR24 ? 3 : 2); }
};

bool parseFormat(const char* name, PixelFormat* format)
{
    if (std::strcmp(name, "bgr24") == 0)
        *format = PixelFormat::BGR24;
    else if (std::strcmp(name, "yuyv") == 0)
        *format = PixelFormat::YUYV;
    else
        return false;
    return true;
}

double threadCpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<std::vector<std::uint8_t>> readFrames(const char* path, const Clip& clip, int most)
{
    std::vector<std::vector<std::uint8_t>> frames;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return frames;
    for (int i = 0; i < most; ++i) {
        std::vector<std::uint8_t> frame(clip.frameBytes());
        if (std::fread(frame.data(), 1, frame.size(), f) != frame.size())
            break;
        frames.push_back(std::move(frame));
    }
    std::fclose(f);
    return frames;
}

// Frame number n of the clip, stamped at its slot of a 30 frames/s stream.
void describe(Frame& frame, const Clip& clip, std::uint64_t n)
{
    frame.format = clip.format;
    frame.width = clip.width;
    frame.height = clip.height;
    frame.stride = clip.stride();
    frame.size = clip.frameBytes();
    frame.timestampUs = static_cast<std::int64_t>(n) * kPeriod;
    frame.sequence = n;
}

std::unique_ptr<Recorder> startRecorder(const std::string& path, const Clip& clip, int quality, std::uint32_t queue,
                                        std::shared_ptr<SoundFeed> sound = nullptr)
{
    RecorderConfig config;
    config.sound = std::move(sound);
    config.path = path;
    config.input = VideoFormat{clip.format, clip.width, clip.height, kPeriod};
    config.microSecPerFrame = kPeriod;
    config.compression.codec = Codec::Mjpeg;
    config.compression.quality = quality;
    config.queueFrames = queue;
    config.diskReserveBytes = 0;
    config.replaceExisting = true;
    Error error;
    auto recorder = Recorder::start(config, nullptr, &error);
    if (!recorder)
        std::fprintf(stderr, "cannot start the recorder: %s\n", error.text.c_str());
    return recorder;
}

int record(const char* raw, const Clip& clip, int quality, const char* out)
{
    constexpr std::uint32_t kQueue = 8;
    const bench::ThreadIds before = bench::threadIds();
    auto recorder = startRecorder(out, clip, quality, kQueue);
    if (!recorder)
        return 1;
    const bench::ThreadIds recorderThreads = bench::newThreads(before, bench::threadIds());
    std::FILE* f = std::fopen(raw, "rb");
    if (!f)
        return 1;
    FramePool pool(kQueue + 4);
    SlotClock clock(kPeriod); // the recording feed's part: each frame's slot
    std::uint32_t pushed = 0;
    for (;;) {
        // Never overrun the queue: a dropped frame would flatter the figures.
        while (pushed >= recorder->stats().framesWritten + kQueue - 1)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        MutableFramePtr frame = pool.acquire(clip.frameBytes());
        if (std::fread(frame->data.data(), 1, clip.frameBytes(), f) != clip.frameBytes())
            break;
        describe(*frame, clip, pushed);
        if (const auto place = clock.place(*frame))
            recorder->pushFrame(frame, *place);
        ++pushed;
    }
    std::fclose(f);
    // The recorder's threads end once stopped: read their CPU when the last frame is written.
    while (recorder->stats().framesWritten < pushed)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double pipelineCpu = bench::groupCpuSeconds(recorderThreads);
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const auto s = recorder->stats();
    std::printf("frames=%u dropped=%u bytes=%llu pipeline_cpu=%.4f\n", s.framesWritten, s.framesDropped,
                static_cast<unsigned long long>(std::filesystem::file_size(out)), pipelineCpu);
    return s.framesDropped == 0 && s.framesWritten == pushed ? 0 : 2;
}

// libjpeg-turbo alone, and the recorder's compressor alone (the same library through its
// tables, with its occasional measured frame), on one thread, the two taking turns every
// frame on the same frames so that the machine's load falls on both alike.
int limit(const char* raw, const Clip& clip, int quality, double seconds)
{
    const auto frames = readFrames(raw, clip, 60);
    tjhandle handle = tjInitCompress();
    if (frames.empty() || !handle)
        return 1;
    JpegCompressor compressor(quality), requantising(quality);
    requantising.alwaysRequantise();
    ByteBuffer out;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    std::size_t done = 0, bytes = 0, compressorBytes = 0;
    double tjCpu = 0, compressorCpu = 0, requantisingCpu = 0;
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds) || done < frames.size()) {
        const auto& frame = frames[done % frames.size()];
        const double cpu0 = threadCpuNow();
        if (tjCompress2(handle, frame.data(), clip.width, clip.stride(), clip.height, TJPF_BGR, &jpeg, &jpegSize,
                        TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
            std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(handle));
            return 1;
        }
        const double cpu1 = threadCpuNow();
        std::size_t size = 0;
        if (!compressor.compressPacked(frame.data(), clip.stride(), clip.width, clip.height, true, out, &size))
            return 1;
        const double cpu2 = threadCpuNow();
        if (!requantising.compressPacked(frame.data(), clip.stride(), clip.width, clip.height, true, out, &size))
            return 1;
        requantisingCpu += threadCpuNow() - cpu2;
        compressorCpu += cpu2 - cpu1;
        tjCpu += cpu1 - cpu0;
        bytes += jpegSize;
        compressorBytes += size;
        ++done;
    }
    std::printf("frames=%zu cpu=%.4f bytes_per_frame=%.0f compressor_cpu=%.4f compressor_bytes_per_frame=%.0f "
                "requantising_cpu=%.4f\n",
                done, tjCpu, static_cast<double>(bytes) / done, compressorCpu,
                static_cast<double>(compressorBytes) / done, requantisingCpu);
    tjFree(jpeg);
    tjDestroy(handle);
    return 0;
}

struct RealtimeRun {
    double corePercent = 0;
    double fps = 0;
    std::uint32_t dropped = 0;
};

// Frames stamped on the steady clock from now, as a camera's are, so sound can be placed.
RealtimeRun runRealtime(const std::vector<std::vector<std::uint8_t>>& frames, const Clip& clip, int quality,
                        double seconds, bool withSound)
{
    const auto path = std::filesystem::temp_directory_path() / ("mjpeg_file_bench_" + std::to_string(getpid()) + ".avi");
    const bench::ThreadIds before = bench::threadIds();
    std::shared_ptr<SoundFeed> feed;
    std::unique_ptr<TestToneSource> tone;
    if (withSound) {
        const SoundFormat format{48000, 2};
        feed = std::make_shared<SoundFeed>(format);
        tone = std::make_unique<TestToneSource>(format);
        std::string error;
        if (!tone->start(feed->sink(), &error)) {
            std::fprintf(stderr, "the tone did not start: %s\n", error.c_str());
            return {};
        }
    }
    auto recorder = startRecorder(path.string(), clip, quality, 10, feed);
    if (!recorder)
        return {};
    const bench::ThreadIds measured = bench::newThreads(before, bench::threadIds());
    // The source copies each frame into a pooled buffer at its deadline, as a driver does.
    std::atomic<bool> stop{false};
    std::thread source([&] {
        FramePool pool(16);
        SlotClock clock(kPeriod); // the recording feed's part: each frame's slot
        const auto start = Clock::now();
        const std::int64_t startUs = steadyNowUs();
        for (std::uint64_t n = 0; !stop; ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(n * kPeriod));
            MutableFramePtr frame = pool.acquire(clip.frameBytes());
            std::memcpy(frame->data.data(), frames[n % frames.size()].data(), clip.frameBytes());
            describe(*frame, clip, n);
            frame->timestampUs += startUs;
            if (const auto place = clock.place(*frame))
                recorder->pushFrame(frame, *place);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = bench::groupCpuSeconds(measured);
    const auto written0 = recorder->stats().framesWritten;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = bench::groupCpuSeconds(measured) - cpu0;
    const auto written = recorder->stats().framesWritten - written0;
    stop = true;
    source.join();
    recorder->stop(StopReason::Requested);
    recorder->wait();
    if (tone)
        tone->stop();
    std::filesystem::remove(path);
    return {cpu / wall * 100, written / wall, recorder->stats().framesDropped};
}

int realtime(const char* raw, const Clip& clip, int quality, double seconds)
{
    const auto frames = readFrames(raw, clip, 60);
    if (frames.empty())
        return 1;
    const RealtimeRun run = runRealtime(frames, clip, quality, seconds, false);
    std::printf("core_percent=%.2f fps=%.2f dropped=%u\n", run.corePercent, run.fps, run.dropped);
    return 0;
}

int soundCost(const char* raw, const Clip& clip, int quality, double seconds, int rounds)
{
    const auto frames = readFrames(raw, clip, 60);
    if (frames.empty() || rounds < 1)
        return 1;
    std::vector<double> silent, withSound, added;
    for (int round = 0; round < rounds; ++round) {
        // Alternated, and the order turned each round, so a change in the machine's load
        // falls on both sides alike.
        for (const bool sound : round % 2 ? std::vector<bool>{true, false} : std::vector<bool>{false, true}) {
            const RealtimeRun run = runRealtime(frames, clip, quality, seconds, sound);
            (sound ? withSound : silent).push_back(run.corePercent);
            std::printf("round %d %s: %.2f%% of a core, %.2f frames/s, %u dropped\n", round + 1,
                        sound ? "with sound" : "silent", run.corePercent, run.fps, run.dropped);
        }
        // The two runs of one round are seconds apart: their difference carries less of the
        // machine's drifting load than the difference of the two medians.
        added.push_back(withSound.back() - silent.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const auto range = [](const std::vector<double>& v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    const auto [silentLow, silentHigh] = range(silent);
    const auto [soundLow, soundHigh] = range(withSound);
    const auto [addedLow, addedHigh] = range(added);
    std::printf("silent_core_percent=%.2f (%.2f-%.2f) sound_core_percent=%.2f (%.2f-%.2f) "
                "sound_adds=%.2f round_differences=%.2f (%.2f-%.2f)\n",
                median(silent), silentLow, silentHigh, median(withSound), soundLow, soundHigh,
                median(withSound) - median(silent), median(added), addedLow, addedHigh);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: mjpeg_file_bench record RAW W H FORMAT QUALITY OUT.avi\n"
                         "       mjpeg_file_bench limit RAW W H QUALITY SECONDS\n"
                         "       mjpeg_file_bench realtime RAW W H FORMAT QUALITY SECONDS\n"
                         "       mjpeg_file_bench sound-cost RAW W H FORMAT QUALITY SECONDS ROUNDS\n");
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
        return usage();
    const std::string mode = argv[1];
    Clip clip;
    clip.width = std::atoi(argv[3]);
    clip.height = std::atoi(argv[4]);
    if (clip.width <= 0 || clip.height <= 0)
        return usage();
    if (mode == "limit" && argc == 7)
        return limit(argv[2], clip, std::atoi(argv[5]), std::atof(argv[6]));
    if (mode == "sound-cost" && argc == 9 && parseFormat(argv[5], &clip.format))
        return soundCost(argv[2], clip, std::atoi(argv[6]), std::atof(argv[7]), std::atoi(argv[8]));
    if (argc != 8 || !parseFormat(argv[5], &clip.format))
        return usage();
    if (mode == "record")
        return record(argv[2], clip, std::atoi(argv[6]), argv[7]);
    if (mode == "realtime")
        return realtime(argv[2], clip, std::atoi(argv[6]), std::atof(argv[7]));
    return usage();
}
