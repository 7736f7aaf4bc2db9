// Endings the user did not ask for: a file-size limit, a disk below the reserve, a process
// killed mid-recording. Every one leaves a file that plays up to its last checkpoint.
#include "support/media_probe.h"
#include "support/recorder_test_support.h"
#include "support/child_process.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <cstdlib>
#include <random>
#include <sys/resource.h>

using namespace capwindow;
using namespace mediaprobe;
using namespace recordertest;

namespace {

// The numbers 0..n-1, as pts, when the file holds n frames and no gap.
bool isPrefixOfTheRecording(const std::vector<long long>& pts)
{
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (pts[i] != static_cast<long long>(i))
            return false;
    return true;
}

// Holds a file-size limit on this process, with SIGXFSZ ignored so writes fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace

TEST(RecorderFailures, FileSizeLimitEndsWithAFinishedFileAndTheProgramGoesOn)
{
    TempDir dir;
    const auto path = dir.file("limited.avi");
    constexpr rlim_t kLimit = 3 << 20;
    RecorderResult result;
    {
        FileSizeLimit limit(kLimit);
        result = recordUntilItEnds(configFor(path, PixelFormat::BGR24, 320, 240, Codec::Mjpeg), 2000);
    }
    // The limit is known when the file is made: the recording stops before it, and the file
    // is finished as usual with every frame written.
    EXPECT_EQ(result.reason, StopReason::FileSizeLimit);
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(result.stats.running);
    EXPECT_LE(std::filesystem::file_size(path), kLimit);
    EXPECT_EQ(probe(path).frames, static_cast<long long>(result.stats.framesWritten));

    const auto info = probe(path, true);
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_GE(info.pts.size(), 25u);
    EXPECT_TRUE(isPrefixOfTheRecording(info.pts));
    EXPECT_NEAR(info.duration, info.pts.size() * 0.04, 0.001);
    const auto index = readOdmlIndex(readFile(path));
    EXPECT_TRUE(index.ok) << index.problem;
    EXPECT_EQ(index.chunks.size(), info.pts.size());

    // The next recording works as usual.
    const auto next = record(configFor(dir.file("next.avi"), PixelFormat::BGR24, 320, 240, Codec::Mjpeg), range(10));
    EXPECT_EQ(next.reason, StopReason::Requested);
    EXPECT_EQ(probe(dir.file("next.avi")).frames, 10);
}

TEST(RecorderFailures, DiskBelowTheReserveEndsTheRecordingOrRefusesToStart)
{
    TempDir dir;
    const auto free = std::filesystem::space(dir.path).available;
    if (free < (1ull << 30))
        GTEST_SKIP() << "needs 1 GB free in /tmp, has " << free;

    auto config = configFor(dir.file("full.avi"), PixelFormat::BGR24, 640, 480, Codec::Uncompressed);
    config.diskReserveBytes = free - (40ull << 20); // about 40 MB may still be written
    const auto result = recordUntilItEnds(config, 600);
    EXPECT_EQ(result.reason, StopReason::DiskFull);
    const auto info = probe(config.path, true);
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_GE(info.pts.size(), 25u);
    EXPECT_TRUE(isPrefixOfTheRecording(info.pts));

    // Already below the reserve: the recording ends at once as not made, with the reason,
    // and no empty file is left behind.
    config.path = dir.file("refused.avi");
    config.diskReserveBytes = free + (1ull << 40);
    const auto refused = recordUntilItEnds(config, 0);
    EXPECT_FALSE(refused.created);
    EXPECT_EQ(refused.error.code, ENOSPC);
    EXPECT_EQ(refused.reason, StopReason::DiskFull);
    EXPECT_FALSE(refused.error.text.empty());
    EXPECT_EQ(refused.file, "");
    EXPECT_FALSE(std::filesystem::exists(config.path));
}

// Runs only as the child of the SIGKILL test: records in real time until killed, reporting
// the frames written after each one.
TEST(RecorderChild, RecordsUntilKilled)
{
    const char* path = std::getenv("RECORDER_KILL_TEST_FILE");
    if (!path)
        GTEST_SKIP() << "runs only as the child of RecorderFailures.KilledRecordingPlaysUpToItsLastSecondAndSeeks";
    auto config = configFor(path, PixelFormat::YUYV, 320, 240, Codec::Mjpeg);
    Error error;
    auto recorder = Recorder::start(config, nullptr, &error);
    ASSERT_TRUE(recorder) << error.text;
    RecordingFeed feed;
    attachFeed(feed, *recorder, config);
    const std::int64_t start = steadyNowUs();
    for (std::uint32_t n = 0; n < 1500; ++n) {
        const std::int64_t ts = start + static_cast<std::int64_t>(n) * kPeriod;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(ts)));
        feed.push(makeTestFrame(PixelFormat::YUYV, 320, 240, n, ts));
        std::printf("%u\n", recorder->stats().framesWritten);
        std::fflush(stdout);
    }
}

TEST(RecorderFailures, KilledRecordingPlaysUpToItsLastSecondAndSeeks)
{
    TempDir dir;
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 3; ++round) {
        const auto path = dir.file("killed" + std::to_string(round) + ".avi");
        // Killed at a random moment once the recording has run for at least 40 frames
        // (the child may take a while to start on a loaded machine).
        const double killAfter = std::uniform_real_distribution<double>(0.0, 2.5)(random);
        SCOPED_TRACE("killed " + std::to_string(killAfter) + " s after frame 40");

        testsupport::ChildTest child("RecorderChild.RecordsUntilKilled", {"RECORDER_KILL_TEST_FILE=" + path});
        ASSERT_TRUE(child.started());

        // Read the child's progress until it is time to kill it.
        std::uint32_t written = 0;
        std::optional<std::chrono::steady_clock::time_point> killAt;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!killAt || std::chrono::steady_clock::now() < *killAt) {
            const auto line = child.readLine(killAt.value_or(giveUp));
            if (!line)
                break;
            if (!line->empty() && (*line)[0] >= '0' && (*line)[0] <= '9')
                written = static_cast<std::uint32_t>(std::strtoul(line->c_str(), nullptr, 10));
            if (!killAt && written >= 40)
                killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(killAfter * 1000));
        }
        child.kill();
        ASSERT_TRUE(child.killedBySignal(SIGKILL)) << "the child ended before it was killed";
        ASSERT_GT(written, 0u) << "the child recorded nothing before the kill";

        const auto info = probe(path, true);
        ASSERT_TRUE(info.ok) << info.errors;
        EXPECT_EQ(info.errors, "");
        EXPECT_TRUE(isPrefixOfTheRecording(info.pts));
        const double recorded = written * kPeriod / 1e6;
        EXPECT_LE(info.duration, recorded + 0.5); // frames written after the last report
        EXPECT_GE(info.duration, recorded - 1.0);
        const auto index = readOdmlIndex(readFile(path));
        EXPECT_TRUE(index.ok) << index.problem;
        EXPECT_NEAR(info.duration, index.chunks.size() * kPeriod / 1e6, 0.001);

        // Seeks: the frame at the middle decodes and shows the number that belongs there.
        const double middle = info.duration / 2;
        const auto frames = decodeRgb(path, 320, 240, "-ss " + std::to_string(middle));
        ASSERT_FALSE(frames.empty());
        EXPECT_NEAR(readNumber(frames.front(), 320), middle / 0.04, 1.5);
    }
}
