// A recording process killed with SIGKILL at random moments: early, in the middle of a file,
// inside an index checkpoint, past 1 GB, and between two timed recordings. Every file it
// leaves must open and decode without a complaint and hold all but at most the last second
// of what was recorded.
//
// "What was recorded" is the count of frames the recorder had stored (its framesWritten, the
// count the status line shows) at the child's last report before the kill. That is the right
// measure of a lost second: frames still waiting in the recorder's queue are in memory only,
// and are lost by any crash whatever the file does, while every frame stored can only be lost
// if the file's index falls behind. The child reports after every frame, so the report is at
// most a frame behind the kill. The frames handed to the recorder bound the file from above.
#include "kill_harness.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace killtest;

namespace {

constexpr double kPeriodSeconds = 0.04; // the single-recording children's 25 frames per second
constexpr double kSegmentPeriodSeconds = 0.05; // the timed recordings' 20 frames per second

class RecorderKills : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    std::string path(const std::string& name) const { return temp.filePath(QString::fromStdString(name)).toStdString(); }

    // Starts a single-recording child and follows it until `killNow` says, then kills it
    // (unless the checkpoint seam does so first). The report holds what it said until its death.
    ChildReport recordAndKill(const std::string& file, std::vector<std::string> env,
                              const std::function<bool(const ChildReport&)>& killNow, bool expectHook = false)
    {
        env.push_back("RECORDER_KILL_CHILD=record");
        env.push_back("RECORDER_KILL_FILE=" + file);
        testsupport::ChildTest child("KillChild.Records", env);
        ChildReport report;
        EXPECT_TRUE(child.started());
        const bool reached = follow(child, report, Clock::now() + std::chrono::seconds(120),
                                    [&] { return killNow(report) || report.hookFired; });
        child.kill();
        drain(child, report);
        EXPECT_TRUE(reached) << "the moment to kill never came";
        EXPECT_TRUE(child.killedBySignal(SIGKILL)) << "the child ended before it was killed";
        if (expectHook) {
            EXPECT_TRUE(report.hookFired) << "the checkpoint seam did not kill the child";
        }
        return report;
    }

    // The file after a single recording was killed.
    void checkSingle(const std::string& file, const ChildReport& report, bool big = false)
    {
        FileCheck expect;
        expect.periodSeconds = kPeriodSeconds;
        expect.recordedSeconds = report.written * kPeriodSeconds;
        expect.handedSeconds = (report.pushed + 1) * kPeriodSeconds; // one frame may be unreported
        expect.bigFile = big;
        // The recorder indexes its first frame before it stores the second.
        expect.mustHoldFrames = report.written >= 2;
        checkKilledFiles({{file, expect}});
    }

    QTemporaryDir temp;
};

// A moment measured from the child's first frame, when the recording is surely under way.
std::function<bool(const ChildReport&)> secondsAfterFirstFrame(double seconds)
{
    auto first = std::make_shared<std::optional<Clock::time_point>>();
    return [first, seconds](const ChildReport& report) {
        if (!*first && report.pushed > 0)
            *first = Clock::now();
        return *first && Clock::now() >= **first + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    };
}

} // namespace

TEST_F(RecorderKills, EarlyInTheRecording)
{
    auto random = randomFor("early");
    // Before the random ones, the moment that once left a file without a frame.
    for (int i = -1; i < killsOfEachKind(); ++i) {
        const double after = i < 0 ? 0.3 : uniform(random, 0.0, 0.8);
        SCOPED_TRACE("kill " + std::to_string(i) + ": " + std::to_string(after) + " s after the first frame");
        const auto file = path("early" + std::to_string(i) + ".avi");
        const auto report = recordAndKill(file, {"RECORDER_KILL_PICTURE=small", "RECORDER_KILL_PACE=realtime"},
                                          secondsAfterFirstFrame(after));
        checkSingle(file, report);
    }
}

TEST_F(RecorderKills, InTheMiddleOfAFile)
{
    auto random = randomFor("mid-file");
    for (int i = 0; i < killsOfEachKind(); ++i) {
        const double after = uniform(random, 1.0, 3.0);
        SCOPED_TRACE("kill " + std::to_string(i) + ": " + std::to_string(after) + " s after the first frame");
        const auto file = path("mid" + std::to_string(i) + ".avi");
        const auto report = recordAndKill(file, {"RECORDER_KILL_PICTURE=small", "RECORDER_KILL_PACE=realtime"},
                                          secondsAfterFirstFrame(after));
        checkSingle(file, report);
    }
}

// The checkpoint seam kills the child between two writes of a checkpoint: of one in the
// middle of the recording, or of the last one, which merges the index when the file ends.
TEST_F(RecorderKills, InsideAnIndexCheckpoint)
{
    auto random = randomFor("checkpoint");
    for (int i = 0; i < killsOfEachKind(); ++i) {
        const bool last = i % 4 == 3;
        // A checkpoint has 10 steps (before its first write and after each of 9), the last
        // one 9 (its index swap is one write).
        const int step = uniformInt(random, 0, last ? 8 : 9);
        const int checkpoint = uniformInt(random, 1, 8);
        const int frames = uniformInt(random, 2, 120);
        std::vector<std::string> env{"RECORDER_KILL_PICTURE=small", "RECORDER_KILL_PACE=fast"};
        std::string what;
        if (last) {
            env.push_back("RECORDER_KILL_FRAMES=" + std::to_string(frames));
            env.push_back("RECORDER_KILL_AT_CHECKPOINT=closing 1 " + std::to_string(step));
            what = "step " + std::to_string(step) + " of the last checkpoint, after " + std::to_string(frames) + " frames";
        } else {
            env.push_back("RECORDER_KILL_AT_CHECKPOINT=" + std::to_string(checkpoint) + " " + std::to_string(step));
            what = "step " + std::to_string(step) + " of checkpoint " + std::to_string(checkpoint);
        }
        SCOPED_TRACE("kill " + std::to_string(i) + ": " + what);
        const auto file = path("checkpoint" + std::to_string(i) + ".avi");
        const auto report = recordAndKill(file, env, [](const ChildReport&) { return false; }, true);
        checkSingle(file, report);
    }
}

// Each step of the checkpoint that ends a file, in turn: this one merges the file's index
// chunks into one, the riskiest moment (it once left the file without any index). The
// children run side by side.
TEST_F(RecorderKills, AtEveryStepOfTheLastCheckpoint)
{
    constexpr int kSteps = 9;
    constexpr int kFrames = 62;
    std::vector<std::unique_ptr<testsupport::ChildTest>> children;
    for (int step = 0; step < kSteps; ++step)
        children.push_back(std::make_unique<testsupport::ChildTest>(
            "KillChild.Records",
            std::vector<std::string>{"RECORDER_KILL_CHILD=record", "RECORDER_KILL_FILE=" + path("last" + std::to_string(step) + ".avi"),
                                     "RECORDER_KILL_PICTURE=small", "RECORDER_KILL_PACE=fast",
                                     "RECORDER_KILL_FRAMES=" + std::to_string(kFrames),
                                     "RECORDER_KILL_AT_CHECKPOINT=closing 1 " + std::to_string(step)}));
    std::vector<std::pair<std::string, FileCheck>> checks;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        auto& child = *children[static_cast<std::size_t>(step)];
        ASSERT_TRUE(child.started());
        ChildReport report;
        follow(child, report, Clock::now() + std::chrono::seconds(120), [&] { return report.hookFired; });
        child.kill();
        drain(child, report);
        EXPECT_TRUE(report.hookFired) << "the checkpoint seam did not kill the child";
        FileCheck expect;
        expect.recordedSeconds = report.written * kPeriodSeconds;
        expect.handedSeconds = kFrames * kPeriodSeconds;
        checks.emplace_back(path("last" + std::to_string(step) + ".avi"), expect);
    }
    checkKilledFiles(checks);
}

// Uncompressed 1080p as fast as the disk takes it (about 6 MB a frame): killed past 1 GB, in
// the first RIFF part, while it closes, and in the AVIX part that follows it at about 1 GiB.
TEST_F(RecorderKills, PastOneGigabyte)
{
    constexpr std::uint64_t kNeeded = 4ull << 30;
    if (const auto free = freeBytes(temp.path().toStdString()); free < kNeeded)
        GTEST_SKIP() << "needs about 4 GB free in " << temp.path().toStdString() << ", has " << (free >> 20) << " MB";
    auto random = randomFor("past 1 GB");
    constexpr double kGB = 1e9;
    constexpr double kFirstPartEnds = 1000.0 * (1 << 20); // where the writer opens the AVIX part
    for (int i = 0; i < killsOfEachKind(); ++i) {
        const auto file = path("big" + std::to_string(i) + ".avi");
        std::vector<std::string> env{"RECORDER_KILL_PICTURE=hd", "RECORDER_KILL_PACE=fast"};
        double killAtBytes = 0;
        std::string what;
        switch (i % 4) {
        case 0: killAtBytes = uniform(random, kGB, kFirstPartEnds - 8e6); break;
        case 2: killAtBytes = uniform(random, kFirstPartEnds + 8e6, kFirstPartEnds + 200e6); break;
        case 3: killAtBytes = uniform(random, kGB, 1.35 * kGB); break;
        default: {
            const int step = uniformInt(random, 0, 8);
            env.push_back("RECORDER_KILL_AT_CHECKPOINT=closing 1 " + std::to_string(step));
            what = "at step " + std::to_string(step) + " of closing the first RIFF part";
        }
        }
        if (killAtBytes > 0)
            what = "once the file holds " + std::to_string(static_cast<long long>(killAtBytes)) + " bytes";
        SCOPED_TRACE("kill " + std::to_string(i) + ": " + what);
        const auto report = recordAndKill(
            file, env,
            [&](const ChildReport&) {
                std::error_code error;
                return killAtBytes > 0 && static_cast<double>(std::filesystem::file_size(file, error)) >= killAtBytes &&
                       !error;
            },
            killAtBytes == 0);
        checkSingle(file, report, true);
        EXPECT_GT(std::filesystem::file_size(file), static_cast<std::uintmax_t>(kGB * 0.9));
        std::filesystem::remove(file);
    }
}

// Timed recordings of one second back to back, killed around the end of one and the start of
// the next; once of four inside the last checkpoint of one. Every file in the folder counts.
TEST_F(RecorderKills, DuringASwitchBetweenTimedRecordings)
{
    auto random = randomFor("switch");
    for (int i = 0; i < killsOfEachKind(); ++i) {
        const auto dir = path("chain" + std::to_string(i));
        std::filesystem::create_directory(dir);
        const int segment = uniformInt(random, 1, 2);
        const double after = uniform(random, 0.8, 1.3);
        const int step = uniformInt(random, 0, 8);
        const bool seam = i % 4 == 3;
        std::vector<std::string> env{"RECORDER_KILL_CHILD=chain", "RECORDER_KILL_DIR=" + dir};
        if (seam)
            env.push_back("RECORDER_KILL_AT_CHECKPOINT=closing " + std::to_string(segment) + " " + std::to_string(step));
        SCOPED_TRACE("kill " + std::to_string(i) + ": " +
                     (seam ? "step " + std::to_string(step) + " of the last checkpoint of recording " + std::to_string(segment)
                           : std::to_string(after) + " s after recording " + std::to_string(segment) + " started"));

        testsupport::ChildTest child("ChainChild.RecordsTimedRecordingsBackToBack", env);
        ASSERT_TRUE(child.started());
        ChildReport report;
        std::optional<Clock::time_point> killAt;
        const bool reached = follow(child, report, Clock::now() + std::chrono::seconds(120), [&] {
            if (seam)
                return report.hookFired;
            if (!killAt && report.segmentFiles.count(segment))
                killAt = Clock::now() + std::chrono::microseconds(static_cast<long long>(after * 1e6));
            return killAt && Clock::now() >= *killAt;
        });
        child.kill();
        drain(child, report);
        EXPECT_TRUE(reached) << "the moment to kill never came";
        EXPECT_TRUE(child.killedBySignal(SIGKILL)) << "the child ended before it was killed";
        EXPECT_TRUE(!seam || report.hookFired) << "the checkpoint seam did not kill the child";

        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // The activity index beside the recordings is no recording; any other file is
            // (a hidden leftover of a killed recording among them).
            const std::string name = entry.path().filename().string();
            if (name != ".activity" && name != ".activity-pictures")
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        EXPECT_GE(files.size(), static_cast<std::size_t>(segment)) << "recordings before the killed one are missing";
        std::vector<std::pair<std::string, FileCheck>> checks;
        for (const auto& file : files) {
            int number = -1;
            for (const auto& [n, f] : report.segmentFiles)
                if (f == file)
                    number = n;
            FileCheck expect;
            expect.periodSeconds = kSegmentPeriodSeconds;
            expect.handedSeconds = 1.0; // the time limit
            expect.withSound = true;    // the test pattern's tone
            if (number >= 0) {
                const std::uint32_t written = report.segmentWritten.count(number) ? report.segmentWritten.at(number) : 0;
                expect.recordedSeconds = written * kSegmentPeriodSeconds;
                expect.mustHoldFrames = written >= 2;
                if (report.segmentEnded.count(number)) {
                    expect.recordedSeconds = expect.handedSeconds; // over and complete before the kill
                    expect.complete = true;
                }
            }
            checks.emplace_back(file, expect);
        }
        checkKilledFiles(checks);
    }
}
