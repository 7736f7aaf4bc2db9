// Recorder throughput: frames per second through encoding and writing (all worker threads,
// both cores), for MJPEG and uncompressed, at 640x480 and 1920x1080, from BGR24 and YUYV
// frames held in memory; the ffmpeg command line on the same frames at about the same file
// size, with the PSNR of both; the CPU of real-time 1080p30 recordings; the cost of a status
// query. Files go to a temporary folder and are deleted.
//
// Usage: recorder_bench [seconds per case, default 3] [folder, default $TMPDIR or /tmp]
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/recording/recorder.h"
#include "capwindow/recording/tj_handle.h"
#include "natural_picture.h"
#include "psnr.h"
#include "thread_cpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// Frame interval in microseconds, shared by the slot clocks, the recorder settings and the
// real-time sources; 1,000,000 / 33,333 gives 30 frames per second.
constexpr std::uint32_t kPeriod = 33333;
constexpr int kPsnrFrames = 24;

// The picture depends on nothing but size and seed, so another call with the same arguments gives
// identical pixels. compareWithFfmpeg() relies on this: it builds its own reference pictures
// instead of keeping those that were recorded.
std::shared_ptr<Frame> makeFrame(PixelFormat format, int w, int h, unsigned seed)
{
    auto frame = std::make_shared<Frame>();
    frame->format = format;
    frame->width = w;
    frame->height = h;
    const auto bgr = bench::naturalBgr(w, h, seed);
    if (format == PixelFormat::BGR24) {
        frame->stride = w * 3;
        frame->data = bgr;
    } else { // YUYV, BT.601 limited range
        // YUYV packs two pixels into four bytes, Y0 U Y1 V, hence two bytes per pixel. The loop
        // below takes pixels in pairs, so w has to be even.
        frame->stride = w * 2;
        frame->data.resize(static_cast<std::size_t>(w) * h * 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                const std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y) * w + x) * 3;
                // Integer luma with weights out of 256, where the added 128 rounds. Black gives 16
                // + 128/256 = 16. White gives 16 + (220 * 255 + 128) / 256 = 16 + 219 = 235, so
                // the result fits a byte without clamping.
                auto luma = [](const std::uint8_t* q) { return 16 + (66 * q[2] + 129 * q[1] + 25 * q[0] + 128) / 256; };
                // The two pixels share one pair of chroma values, so these are computed from the
                // mean colour of both, while each pixel keeps its own luma.
                const int b = (p[0] + p[3]) / 2, g = (p[1] + p[4]) / 2, r = (p[2] + p[5]) / 2;
                std::uint8_t* d = frame->data.data() + static_cast<std::size_t>(y) * w * 2 + x * 2;
                d[0] = static_cast<std::uint8_t>(luma(p));
                // The chroma weights add up to zero, so any grey lands on 128. Pure blue gives 128
                // + (112 * 255 + 128) / 256 = 240, the top of the range.
                d[1] = static_cast<std::uint8_t>(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
                d[2] = static_cast<std::uint8_t>(luma(p + 3));
                d[3] = static_cast<std::uint8_t>(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
            }
    }
    frame->size = frame->data.size();
    return frame;
}

// User plus system time of the whole process so far, over its threads together. Callers subtract
// two readings, so whatever else runs between them is counted too, including the thread that
// pushes the frames.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The defaults double as the failure value: a run that could not start or finish returns zeros and
// an empty keptFile, which compareWithFfmpeg() tests.
struct Result {
    double fps = 0, cpuPerFrameMs = 0, bytesPerFrame = 0;
    std::uint32_t frames = 0, dropped = 0;
    std::string keptFile; // the file, when the caller asked to keep it
};

Result run(const std::filesystem::path& folder, Codec codec, PixelFormat format, int w, int h, double seconds,
           bool keep = false, int quality = 85)
{
    // A pool of frames, as a driver keeps: each is restamped and pushed again once the
    // recorder has let go of it.
    std::vector<std::shared_ptr<Frame>> pool;
    // Four different pictures, then twelve copies, make sixteen frames for a queue of eight. As 16
    // is a multiple of 4, frame n shows picture n % 4 even after the pool wraps around; the PSNR
    // comparison depends on that order.
    for (unsigned i = 0; i < 4; ++i)
        pool.push_back(makeFrame(format, w, h, i));
    for (unsigned i = 4; i < 16; ++i)
        pool.push_back(std::make_shared<Frame>(*pool[i % 4]));
    RecorderConfig config;
    config.path = (folder / "bench.avi").string();
    config.input = VideoFormat{format, w, h, kPeriod};
    config.microSecPerFrame = kPeriod;
    config.compression.codec = codec;
    config.compression.quality = quality;
    config.queueFrames = 8;
    config.diskReserveBytes = 0;
    Error error;
    auto recorder = Recorder::start(config, nullptr, &error);
    if (!recorder) {
        std::fprintf(stderr, "cannot start: %s\n", error.text.c_str());
        return {};
    }
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    // The clock is fed timestamps that are exact multiples of the period, so it sees a steady 30
    // frames per second however fast the frames are really pushed.
    SlotClock clock(kPeriod); // the recording feed's part: each frame's slot
    std::uint32_t pushed = 0;
    // The time limit is checked once per frame. The first wait inside keeps at most queueFrames -
    // 1 = 7 frames pushed but not yet written: with 10 written, frame 16 may go but frame 17
    // waits, since 17 >= 10 + 8 - 1.
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        // Keep the queue nearly full without ever overrunning it.
        while (pushed >= recorder->stats().framesWritten + config.queueFrames - 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::shared_ptr<Frame>& frame = pool[pushed % pool.size()];
        // A count of 1 means that the pool alone holds the frame. Restamping it earlier would
        // change the timestamp and sequence of a frame the recorder is still using. The variable
        // above is a reference, so it does not add to the count itself.
        while (frame.use_count() > 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        frame->timestampUs = static_cast<std::int64_t>(pushed) * kPeriod;
        frame->sequence = pushed;
        if (const auto place = clock.place(*frame))
            recorder->pushFrame(frame, *place);
        ++pushed;
    }
    // The wait has to come before the final statistics and the file size are read, as both can
    // still change until the recorder has finished. The wall time is taken after it, so the time
    // to finish the file lowers the frames per second.
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Result r;
    const auto s = recorder->stats();
    r.frames = s.framesWritten;
    r.dropped = s.framesDropped;
    r.fps = s.framesWritten / wall;
    // The divisor is at least 1, so a run that wrote nothing does not divide by zero. The CPU time
    // includes this thread's pushing and polling as well as the recorder's threads.
    r.cpuPerFrameMs = (cpuSeconds() - cpu0) * 1000 / std::max<std::uint32_t>(s.framesWritten, 1);
    r.bytesPerFrame = static_cast<double>(std::filesystem::file_size(config.path)) / std::max<std::uint32_t>(s.framesWritten, 1);
    // A kept file belongs to the caller, who must read and remove it before the next run in this
    // folder, because the name is the same for every run.
    if (keep)
        r.keptFile = config.path;
    else
        std::filesystem::remove(config.path);
    return r;
}

// The same frames through the ffmpeg command line (rawvideo in, MJPEG to AVI), for comparison.
// `options` go before the output (quality, sampling). The file is kept for the PSNR.
Result runFfmpeg(const std::filesystem::path& folder, int w, int h, const std::string& options, std::uint32_t frames)
{
    // The input is written out in full beforehand, so making the pictures does not count in
    // ffmpeg's time. It is large: 150 frames of 1920x1080 at 3 bytes per pixel are about 933 MB.
    const auto raw = folder / "frames.bgr";
    {
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        if (!f)
            return {};
        std::vector<std::shared_ptr<Frame>> sources;
        for (unsigned i = 0; i < 4; ++i)
            sources.push_back(makeFrame(PixelFormat::BGR24, w, h, i));
        // Same seeds and same n % 4 order as in run(), so both programs encode the same sequence
        // and one set of reference pictures serves both PSNR figures.
        for (std::uint32_t n = 0; n < frames; ++n)
            std::fwrite(sources[n % 4]->data.data(), 1, sources[n % 4]->size, f);
        // Closing flushes the buffered tail to disk; ffmpeg opens the file next and would
        // otherwise miss part of the last frame.
        std::fclose(f);
    }
    const auto out = folder / "ffmpeg.avi";
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(w) + "x" +
                                std::to_string(h) + " -r 30 -i " + raw.string() + " -c:v mjpeg " + options +
                                " -f avi " + out.string();
    rusage before{}, after{};
    // RUSAGE_CHILDREN adds up the children that have ended and been waited for, earlier ffmpeg
    // runs included, so only the difference between two readings belongs to this command.
    // std::system() waits for the shell, which makes the second reading complete.
    getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    getrusage(RUSAGE_CHILDREN, &after);
    Result r;
    // On a failed command the result keeps its defaults, and the empty keptFile tells the caller
    // to skip this variant.
    if (rc == 0) {
        const auto cpu = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        r.frames = frames;
        r.fps = frames / wall;
        r.cpuPerFrameMs = (cpu(after) - cpu(before)) * 1000 / frames;
        r.bytesPerFrame = static_cast<double>(std::filesystem::file_size(out)) / frames;
        r.keptFile = out.string();
    }
    std::filesystem::remove(raw);
    return r;
}

// The recorder's JPEG quality whose files come nearest to `targetBytesPerFrame`, by bisection
// on short recordings (bytes per frame rise with quality).
int qualityForSize(const std::filesystem::path& folder, int w, int h, double targetBytesPerFrame)
{
    // There are 71 qualities from 30 to 100, so the search needs at most seven recordings. It
    // starts at 65; if those files are too small it goes on with 66 to 100 and tries 83.
    int low = 30, high = 100, best = 85;
    double bestGap = 1e300;
    while (low <= high) {
        const int quality = (low + high) / 2;
        const double perFrame = run(folder, Codec::Mjpeg, PixelFormat::BGR24, w, h, 0.3, false, quality).bytesPerFrame;
        // The nearest quality seen is remembered separately, because the last one tried need not
        // be the closest. If 70 misses the target by 1 KB and 71 by 3 KB, 70 is returned whichever
        // came last. The first recording replaces the starting value of best, as any real gap is
        // below 1e300.
        if (std::abs(perFrame - targetBytesPerFrame) < bestGap) {
            bestGap = std::abs(perFrame - targetBytesPerFrame);
            best = quality;
        }
        if (perFrame < targetBytesPerFrame)
            low = quality + 1;
        else
            high = quality - 1;
    }
    return best;
}

// ffmpeg picks 4:4:4 sampling from BGR24 by itself; the recorder always writes 4:2:0 (what
// cameras and players expect), so ffmpeg is also run at 4:2:0 for a like-for-like PSNR.
void compareWithFfmpeg(const std::filesystem::path& folder, double seconds)
{
    // The options are pasted as they stand into the shell command that runFfmpeg() builds, ahead
    // of the output name.
    struct Variant {
        const char* name;
        const char* options;
    };
    // The third uses the standard Huffman tables instead of ffmpeg's per-frame optimal ones, which shows
    // what its tables are worth.
    constexpr Variant kVariants[] = {{"ffmpeg", "-q:v 4"},
                                     {"ffmpeg 420", "-q:v 4 -pix_fmt yuvj420p"},
                                     {"ffmpeg 420h", "-q:v 4 -pix_fmt yuvj420p -huffman default"}};
    std::printf("\nMJPEG from BGR24: the ffmpeg command line (-c:v mjpeg -q:v 4, with its own choice of sampling\n"
                "(4:4:4), with -pix_fmt yuvj420p, and with that and -huffman default), and the recorder at the JPEG\n"
                "quality giving the nearest file size; PSNR of the decoded files against the source frames (first %d frames)\n",
                kPsnrFrames);
    std::printf("%-10s %-11s %9s %12s %10s %9s   %s\n", "size", "program", "frames/s", "CPU ms/frame", "KB/frame",
                "PSNR dB", "ratios recorder/ffmpeg");
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        std::vector<std::shared_ptr<Frame>> sources;
        for (unsigned i = 0; i < 4; ++i)
            sources.push_back(makeFrame(PixelFormat::BGR24, w, h, i));
        // Maps a decoded frame's number to the picture it was made from, for both files. The
        // pointers stay valid because sources outlives the two psnrOfFile() calls below.
        const auto sourceOf = [&](int n) { return sources[static_cast<std::size_t>(n) % 4]->data.data(); };
        for (const Variant& variant : kVariants) {
            // The smaller size gets more frames, 600 against 150, so that its run is not too short
            // to time.
            const Result theirs = runFfmpeg(folder, w, h, variant.options, w > 1000 ? 150 : 600);
            if (theirs.keptFile.empty()) {
                std::printf("%dx%d: %s failed\n", w, h, variant.name);
                continue;
            }
            // The search is repeated for each variant, since sampling and Huffman tables change
            // ffmpeg's file size and PSNR is comparable only at about equal size.
            const int quality = qualityForSize(folder, w, h, theirs.bytesPerFrame);
            const Result mine = run(folder, Codec::Mjpeg, PixelFormat::BGR24, w, h, seconds, true, quality);
            // Both files must still exist here; they are removed at the end of the pass.
            // psnrOfFile() returns -1 when decoding fails, so a printed -1.00 is a failure mark
            // and not a measurement.
            const double minePsnr = bench::psnrOfFile(mine.keptFile, w, h, kPsnrFrames, sourceOf);
            const double theirPsnr = bench::psnrOfFile(theirs.keptFile, w, h, kPsnrFrames, sourceOf);
            char sizeText[16], program[24];
            std::snprintf(sizeText, sizeof sizeText, "%dx%d", w, h);
            std::snprintf(program, sizeof program, "%s", variant.name);
            std::printf("%-10s %-11s %9.1f %12.2f %10.1f %9.2f\n", sizeText, program, theirs.fps, theirs.cpuPerFrameMs,
                        theirs.bytesPerFrame / 1024, theirPsnr);
            std::snprintf(program, sizeof program, "recorder %d", quality);
            // Ratios are recorder over ffmpeg: above 1 is better for speed, below 1 for CPU and
            // size. For example 300 against 200 frames/s prints 1.5x. A zero divisor prints 0
            // instead of dividing.
            std::printf("%-10s %-11s %9.1f %12.2f %10.1f %9.2f   speed %.1fx, CPU/frame %.2fx, size %.2fx, PSNR %+.2f dB\n",
                        sizeText, program, mine.fps, mine.cpuPerFrameMs, mine.bytesPerFrame / 1024, minePsnr,
                        theirs.fps > 0 ? mine.fps / theirs.fps : 0.0,
                        theirs.cpuPerFrameMs > 0 ? mine.cpuPerFrameMs / theirs.cpuPerFrameMs : 0.0,
                        theirs.bytesPerFrame > 0 ? mine.bytesPerFrame / theirs.bytesPerFrame : 0.0, minePsnr - theirPsnr);
            std::fflush(stdout);
            std::filesystem::remove(mine.keptFile);
            std::filesystem::remove(theirs.keptFile);
        }
    }
}

// Pre-encoded JPEG frames, as an MJPEG camera delivers them.
std::vector<std::shared_ptr<Frame>> jpegFrames(int w, int h)
{
    std::vector<std::shared_ptr<Frame>> frames;
    TjHandle tj(tjInitCompress());
    for (unsigned i = 0; i < 4; ++i) {
        const auto bgr = makeFrame(PixelFormat::BGR24, w, h, i);
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // A pitch of 0 tells TurboJPEG that the rows are packed without padding, w * 3 bytes each,
        // as makeFrame() lays them out. With a null output pointer the library allocates the
        // buffer itself, which is why it is released with tjFree() after the bytes are copied.
        if (tjCompress2(tj.get(), bgr->data.data(), w, 0, h, TJPF_BGR, &jpeg, &size, TJSAMP_422, 85, 0) != 0)
            return {};
        auto frame = std::make_shared<Frame>();
        frame->format = PixelFormat::MJPEG;
        frame->width = w;
        frame->height = h;
        frame->data.assign(jpeg, jpeg + size);
        frame->size = size;
        tjFree(jpeg);
        frames.push_back(frame);
    }
    return frames;
}

// A camera delivering JPEG frames at absolute deadlines on a thread of its own.
class JpegSource {
public:
    // The thread starts delivering at once, so the sink must be ready to be called before the
    // constructor returns. The frames must not be empty, because loop() takes the frame number
    // modulo their count.
    JpegSource(std::vector<std::shared_ptr<Frame>> frames, std::uint32_t intervalUs, std::function<void(FramePtr)> sink)
        : frames_(std::move(frames)), intervalUs_(intervalUs), sink_(std::move(sink)), thread_([this] { loop(); })
    {
    }
    ~JpegSource()
    {
        {
            // Setting the flag under the mutex keeps the loop from missing it between testing the
            // flag and going to sleep. After the join the sink is not called again, so whatever it
            // refers to may then be destroyed.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void loop()
    {
        const auto start = Clock::now();
        // The lock is given up only while waiting, so the sink runs with it held and the
        // destructor waits for a delivery in progress. The sink must therefore not destroy this
        // object.
        std::unique_lock lock(mutex_);
        for (std::uint64_t n = 0;; ++n) {
            // Deadlines are counted from the start, not from the last frame, so one late delivery
            // does not shift the rest: frame 30 is due at 999,990 microseconds whatever happened
            // before. After a delay, overdue frames go out without waiting. The 64-bit n keeps the
            // product from wrapping in 32 bits.
            if (wake_.wait_until(lock, start + std::chrono::microseconds(n * intervalUs_), [this] { return stop_; }))
                return;
            // A fresh Frame header each time (the recorder may still hold the last one); the
            // JPEG bytes are copied, as a driver copies them out of its device buffer.
            auto frame = std::make_shared<Frame>(*frames_[n % frames_.size()]);
            frame->sequence = n;
            frame->timestampUs =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
            sink_(frame);
        }
    }
    std::vector<std::shared_ptr<Frame>> frames_;
    std::uint32_t intervalUs_;
    std::function<void(FramePtr)> sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Declared last so that it is initialised last: the thread uses the mutex, the condition
    // variable and the flag as soon as it starts.
    std::thread thread_;
};

// The percentages and fps cover just the measured interval, while written and dropped count the
// whole recording, warm-up included.
struct RealTimeCost {
    double recorderPercent = 0, sourcePercent = 0, fps = 0;
    std::uint32_t written = 0, dropped = 0;
};

// One real-time recording at 30 frames per second: the CPU of the recorder's threads and of
// the source's thread (which also pays for handing each frame to the recorder), as a share
// of one core, measured after a warm-up of half a second.
RealTimeCost realTimeRecording(const std::filesystem::path& folder, Codec codec, PixelFormat format, int w, int h,
                               double seconds)
{
    // The source starts before the recorder exists, so the sink ignores frames while this is null.
    // It is atomic because this thread sets it and the source's thread reads it.
    std::atomic<Recorder*> target{nullptr};
    SlotClock clock(kPeriod); // on the source's thread, as the recording feed's is
    const auto sink = [&](FramePtr frame) {
        if (Recorder* recorder = target.load())
            if (const auto place = clock.place(*frame))
                recorder->pushFrame(frame, *place);
    };
    // Threads are told apart by comparing the lists before and after each start. The source has to
    // be running before the list for the recorder is taken, or its threads would be charged to the
    // recorder.
    const bench::ThreadIds beforeSource = bench::threadIds();
    std::unique_ptr<Driver> driver;
    std::unique_ptr<JpegSource> jpegSource;
    if (format == PixelFormat::MJPEG) {
        // The JPEG frames are compressed on this thread before the source's thread exists, so that
        // work is not part of the source's CPU.
        jpegSource = std::make_unique<JpegSource>(jpegFrames(w, h), kPeriod, sink);
    } else {
        driver = makeTestPatternDriver();
        driver->open();
        driver->setFormat({format, w, h, kPeriod});
        DriverCallbacks callbacks;
        callbacks.onFrame = sink;
        driver->start(callbacks, 4);
    }
    const bench::ThreadIds sourceThreads = bench::newThreads(beforeSource, bench::threadIds());

    RecorderConfig config;
    config.path = (folder / "realtime.avi").string();
    config.input = VideoFormat{format, w, h, kPeriod};
    config.microSecPerFrame = kPeriod;
    config.compression.codec = codec;
    config.compression.quality = 85;
    config.diskReserveBytes = 0;
    Error error;
    const bench::ThreadIds beforeRecorder = bench::threadIds();
    auto recorder = Recorder::start(config, nullptr, &error);
    RealTimeCost cost;
    if (recorder) {
        const bench::ThreadIds recorderThreads = bench::newThreads(beforeRecorder, bench::threadIds());
        target = recorder.get();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double source0 = bench::groupCpuSeconds(sourceThreads);
        const double recorder0 = bench::groupCpuSeconds(recorderThreads);
        // Frames written during the warm-up are subtracted, so 90 more frames in 3 seconds give 30
        // frames/s.
        const auto written0 = recorder->stats().framesWritten;
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // The real elapsed time is the divisor, since a sleep may run over. CPU time is summed
        // over a group's threads: 0.6 s in 3 s is 20 %, and several busy threads together can pass
        // 100 %.
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        cost.recorderPercent = (bench::groupCpuSeconds(recorderThreads) - recorder0) / wall * 100;
        cost.sourcePercent = (bench::groupCpuSeconds(sourceThreads) - source0) / wall * 100;
        cost.fps = (recorder->stats().framesWritten - written0) / wall;
        // This ends deliveries to the recorder, but a sink call that has already loaded the
        // pointer may still be pushing. That is why the source is stopped below before the
        // recorder is.
        target = nullptr;
    } else {
        std::fprintf(stderr, "cannot start: %s\n", error.text.c_str());
    }
    if (driver)
        driver->stop();
    jpegSource.reset();
    if (recorder) {
        recorder->stop(StopReason::Requested);
        recorder->wait();
        cost.written = recorder->stats().framesWritten;
        cost.dropped = recorder->stats().framesDropped;
    }
    std::filesystem::remove(config.path);
    return cost;
}

void realTimeCosts(const std::filesystem::path& folder, double seconds)
{
    std::printf("\nReal-time recording, 1920x1080 at 30 frames/s: CPU as %% of one core (threads read from /proc)\n");
    std::printf("%-13s %-22s %9s %10s %10s %8s %8s\n", "codec", "source", "frames/s", "recorder %", "source %",
                "written", "dropped");
    struct Case {
        Codec codec;
        PixelFormat format;
        const char* source;
    };
    // The format also selects the source in realTimeRecording(): MJPEG uses JpegSource, the other
    // two the test pattern driver.
    for (const Case c : {Case{Codec::Mjpeg, PixelFormat::YUYV, "test pattern YUYV"},
                         Case{Codec::Mjpeg, PixelFormat::BGR24, "test pattern BGR24"},
                         Case{Codec::MjpegCopy, PixelFormat::MJPEG, "JPEG frames (camera)"}}) {
        const RealTimeCost cost = realTimeRecording(folder, c.codec, c.format, 1920, 1080, seconds);
        std::printf("%-13s %-22s %9.1f %10.1f %10.1f %8u %8u\n", codecName(c.codec), c.source, cost.fps,
                    cost.recorderPercent, cost.sourcePercent, cost.written, cost.dropped);
        std::fflush(stdout);
    }
}

} // namespace

// The measurements run one after another because run() takes the CPU of the whole process; two
// cases at once would be charged to each other.
int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
    // The process id keeps simultaneous benchmarks apart, which matters because the file names
    // inside the folder are fixed.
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
                // Megapixels per second make the two sizes comparable: 100 frames/s at 1920x1080
                // is 207.4 MPix/s, at 640x480 only 30.7.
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
        Error error;
        // No frames are pushed to this recorder, so the figure is the cost of a query without
        // competing encoding work.
        if (auto recorder = Recorder::start(config, nullptr, &error)) {
            constexpr int kQueries = 1000000;
            std::uint64_t sum = 0;
            const auto t0 = Clock::now();
            // One query is too short to time alone, so the total is divided by a million: 5 ms in
            // all means 5 ns each, with the loop and the addition included.
            for (int i = 0; i < kQueries; ++i)
                sum += recorder->stats().framesWritten;
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kQueries;
            std::printf("\nOne status query (Recorder::stats) during a recording: %.1f ns%s\n", ns, sum ? "" : "");
            recorder->stop(StopReason::Requested);
            recorder->wait();
        }
        std::filesystem::remove(config.path);
    }

    compareWithFfmpeg(folder, seconds);
    realTimeCosts(folder, seconds);
    // Comes after the last measurement, as every case writes here; it also clears files that a
    // failed case left behind.
    std::filesystem::remove_all(folder);
    return 0;
}
