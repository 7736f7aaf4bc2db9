// The preview's worker: pictures made on its own thread, only the newest frame waiting, a
// picture in progress thrown away by clear(), and a prompt, clean stop.
#include "capwindow/preview/preview_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace capwindow {
namespace {

// Records what it decodes and on which thread; holds the first frame until the test opens
// the gate, so that the test decides what arrives while a decode is under way.
struct DecodeLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> decoded;
    std::vector<std::thread::id> threads;
    bool started = false, gateOpen = false;
    int ready = 0;

    void waitFor(const std::function<bool()>& condition)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, condition);
    }
    void openGate()
    {
        std::lock_guard lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
};

class GatedDecoder final : public PreviewDecoder {
public:
    explicit GatedDecoder(DecodeLog& log) : log_(log) {}
    bool decode(const Frame& frame, QSize size, QImage& picture) override
    {
        std::unique_lock lock(log_.mutex);
        log_.started = true;
        log_.changed.notify_all();
        log_.changed.wait(lock, [this] { return log_.gateOpen; });
        log_.decoded.push_back(frame.sequence);
        log_.threads.push_back(std::this_thread::get_id());
        picture = QImage(size, QImage::Format_RGB32);
        picture.setText(QStringLiteral("sequence"), QString::number(frame.sequence));
        return true;
    }

private:
    DecodeLog& log_;
};

FramePtr frameNumbered(std::uint64_t sequence)
{
    auto frame = std::make_shared<Frame>();
    frame->format = PixelFormat::BGR24;
    frame->width = 640;
    frame->height = 480;
    frame->sequence = sequence;
    return frame;
}

std::unique_ptr<PreviewWorker> makeWorker(DecodeLog& log)
{
    return std::make_unique<PreviewWorker>(
        [&log] {
            std::lock_guard lock(log.mutex);
            ++log.ready;
            log.changed.notify_all();
        },
        [&log](PixelFormat) { return std::make_unique<GatedDecoder>(log); });
}

TEST(PreviewWorker, DecodesOffTheCallersThreadAndOnlyTheNewestWaitingFrame)
{
    DecodeLog log;
    auto worker = makeWorker(log);
    worker->show(frameNumbered(1), QSize(320, 240));
    log.waitFor([&] { return log.started; });
    // Frame 1 is being decoded: 2 waits, 3 replaces it.
    const FramePtr second = frameNumbered(2);
    worker->show(second, QSize(320, 240));
    worker->show(frameNumbered(3), QSize(200, 100));
    EXPECT_EQ(second.use_count(), 1) << "the stale frame is let go at once";
    log.openGate();
    log.waitFor([&] { return log.ready == 2; });

    EXPECT_EQ(log.decoded, (std::vector<std::uint64_t>{1, 3}));
    for (const auto& id : log.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    const std::optional<QImage> picture = worker->takePicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->text(QStringLiteral("sequence")), QStringLiteral("3")) << "the newest picture";
    EXPECT_EQ(picture->size(), QSize(133, 100)) << "640x480 shrunk into the area asked with its frame";
    EXPECT_FALSE(worker->takePicture()) << "a picture is taken once";
}

TEST(PreviewWorker, ClearThrowsAwayTheWaitingFrameAndThePictureInProgress)
{
    DecodeLog log;
    auto worker = makeWorker(log);
    worker->show(frameNumbered(1), QSize(320, 240));
    log.waitFor([&] { return log.started; });
    worker->show(frameNumbered(2), QSize(320, 240));
    worker->clear(); // the device went away while frame 1 was being decoded
    log.openGate();
    worker->show(frameNumbered(4), QSize(320, 240));
    log.waitFor([&] { return log.ready >= 1; });

    EXPECT_EQ(log.decoded, (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(log.ready, 1) << "frame 1's picture was not handed on";
    const std::optional<QImage> picture = worker->takePicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->text(QStringLiteral("sequence")), QStringLiteral("4"));
}

// Stopping drops the waiting frame at once and waits only for the decode under way.
TEST(PreviewWorker, StopsAfterTheFrameItIsDecodingAndLetsGoOfEveryFrame)
{
    DecodeLog log;
    auto worker = makeWorker(log);
    const FramePtr first = frameNumbered(1), second = frameNumbered(2);
    worker->show(first, QSize(320, 240));
    log.waitFor([&] { return log.started; });
    worker->show(second, QSize(320, 240));
    std::thread opener([&] {
        while (second.use_count() > 1) // the destructor drops the waiting frame first
            std::this_thread::yield();
        log.openGate();
    });
    worker.reset();
    opener.join();

    EXPECT_EQ(log.decoded, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(log.ready, 0) << "no picture is announced once stopping";
    EXPECT_EQ(first.use_count(), 1);

    auto idle = makeWorker(log);
    idle.reset(); // a worker that never had a frame stops too
}

// Costs `cpu` of its thread's CPU time per picture, as a large JPEG frame does.
class BusyDecoder final : public PreviewDecoder {
public:
    explicit BusyDecoder(std::chrono::milliseconds cpu) : cpu_(cpu) {}
    bool decode(const Frame&, QSize size, QImage& picture) override
    {
        const auto start = threadCpu();
        while (threadCpu() - start < cpu_) {
        }
        picture = QImage(size, QImage::Format_RGB32);
        return true;
    }

private:
    static std::chrono::nanoseconds threadCpu()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
    std::chrono::milliseconds cpu_;
};

// Pictures that cost much come less often, so that the preview keeps to its share of a core;
// a worker resting between pictures still stops at once.
TEST(PreviewWorker, RestsAfterACostlyPictureForItsShareOfACoreAndStillStopsAtOnce)
{
    using namespace std::chrono;
    struct Case {
        milliseconds cost;
        double share;
        milliseconds atLeastApart; // a loaded machine only makes it longer
    };
    for (const Case c : {Case{20ms, 0.1, 170ms}, Case{5ms, 1.0, 0ms}}) {
        SCOPED_TRACE(c.share);
        DecodeLog log;
        std::vector<steady_clock::time_point> readyAt;
        PreviewWorker worker(
            [&] {
                std::lock_guard lock(log.mutex);
                readyAt.push_back(steady_clock::now());
                ++log.ready;
                log.changed.notify_all();
            },
            [&](PixelFormat) { return std::make_unique<BusyDecoder>(c.cost); }, c.share);
        worker.show(frameNumbered(1), QSize(320, 240));
        log.waitFor([&] { return log.ready == 1; });
        worker.show(frameNumbered(2), QSize(320, 240));
        log.waitFor([&] { return log.ready == 2; });
        EXPECT_GE(readyAt[1] - readyAt[0], c.atLeastApart + c.cost);
    }

    DecodeLog log;
    auto worker = std::make_unique<PreviewWorker>(
        [&] {
            std::lock_guard lock(log.mutex);
            ++log.ready;
            log.changed.notify_all();
        },
        [](PixelFormat) { return std::make_unique<BusyDecoder>(50ms); }, 0.01); // then 5 s of rest
    worker->show(frameNumbered(1), QSize(320, 240));
    log.waitFor([&] { return log.ready == 1; });
    const FramePtr resting = frameNumbered(2);
    worker->show(resting, QSize(320, 240));
    const auto stop = steady_clock::now();
    worker.reset();
    EXPECT_LT(steady_clock::now() - stop, 2s) << "the rest must not hold the stop";
    EXPECT_EQ(resting.use_count(), 1);
    EXPECT_EQ(log.ready, 1);
}

} // namespace
} // namespace capwindow
