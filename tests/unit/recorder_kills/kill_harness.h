#pragma once
// Killing a recording child process and judging what it leaves on disk.
//
// The child reports on its standard output, one unbuffered line at a time:
//   frames <pushed> <written>        after each frame it hands to the recorder
//   segment <n> <path>               a timed recording <n> has started into <path>
//   recorded <n> <written>           frames recording <n> has stored so far
//   ended <n> <written>              recording <n> is over and its file complete
//   hook <checkpoint> <step> <closes> the checkpoint seam is about to kill the process
#include "support/media_probe.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace killtest {

using Clock = std::chrono::steady_clock;

// Every kill's random moment comes from this seed: RECORDER_KILL_SEED repeats a run.
inline std::uint64_t killSeed()
{
    static const std::uint64_t seed = [] {
        if (const char* s = std::getenv("RECORDER_KILL_SEED"))
            return static_cast<std::uint64_t>(std::strtoull(s, nullptr, 10));
        return (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    }();
    return seed;
}

// Kills of each kind: 4 by default, RECORDER_KILL_ROUNDS times that for a longer run.
inline int killsOfEachKind()
{
    const char* rounds = std::getenv("RECORDER_KILL_ROUNDS");
    return 4 * std::max(1, rounds ? std::atoi(rounds) : 1);
}

// A generator for one kind of kill, announcing the seed so a failure can be repeated.
inline std::mt19937_64 randomFor(const char* kind)
{
    const std::uint64_t seed = killSeed();
    std::printf("[ seed     ] %s: RECORDER_KILL_SEED=%llu\n", kind, static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    ::testing::Test::RecordProperty("kill_seed", std::to_string(seed));
    std::uint64_t mixed = seed;
    for (const char* c = kind; *c; ++c)
        mixed = mixed * 1099511628211ull ^ static_cast<unsigned char>(*c);
    return std::mt19937_64(mixed);
}

inline double uniform(std::mt19937_64& random, double from, double to)
{
    return std::uniform_real_distribution<double>(from, to)(random);
}

inline int uniformInt(std::mt19937_64& random, int from, int to)
{
    return std::uniform_int_distribution<int>(from, to)(random);
}

// What a child said before it died.
struct ChildReport {
    std::uint32_t pushed = 0, written = 0;  // single-recording children
    bool hookFired = false;
    std::map<int, std::string> segmentFiles; // timed recordings: number -> file
    std::map<int, std::uint32_t> segmentWritten;
    std::map<int, bool> segmentEnded;

    void take(const std::string& line)
    {
        std::istringstream words(line);
        std::string what;
        words >> what;
        int n = 0;
        if (what == "frames") {
            words >> pushed >> written;
        } else if (what == "hook") {
            hookFired = true;
        } else if (what == "segment" && words >> n) {
            words >> segmentFiles[n];
        } else if ((what == "recorded" || what == "ended") && words >> n) {
            words >> segmentWritten[n];
            if (what == "ended")
                segmentEnded[n] = true;
        }
    }
};

// Reads the child's lines into `report` until `stop` says so (checked after each line and at
// least every `tick`) or the child's output ends; false if `deadline` passed first.
template <typename Stop>
bool follow(testsupport::ChildTest& child, ChildReport& report, Clock::time_point deadline, Stop stop,
            std::chrono::milliseconds tick = std::chrono::milliseconds(20))
{
    while (!stop()) {
        if (Clock::now() > deadline)
            return false;
        if (const auto line = child.readLine(std::min(deadline, Clock::now() + tick)))
            report.take(*line);
        else if (child.outputEnded())
            return stop();
    }
    return true;
}

// After the kill: the lines the child wrote before it died.
inline void drain(testsupport::ChildTest& child, ChildReport& report)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (const auto line = child.readLine(deadline))
        report.take(*line);
}

struct FileCheck {
    double periodSeconds = 0.04;      // of a frame in the file
    double recordedSeconds = 0;       // what the recorder had stored before the kill
    double handedSeconds = -1;        // at most this much can be in the file (< 0: no bound)
    bool bigFile = false;             // decode a part of it only
    bool mustHoldFrames = true;       // false while the kill may have come before the first index
    bool complete = false;            // finished before the kill: exactly recordedSeconds long
    bool withSound = false;           // holds a sound stream, checked like the picture
};

// Opens a file a kill left with ffprobe and walks its index: ffprobe must say nothing, the file
// must hold at least one frame (unless the kill may have come before the recorder's first
// checkpoint), and its duration must be within a second of what was recorded. Returns the
// duration, or a negative number when the file holds no frame.
inline double probeKilledFile(const std::string& path, const FileCheck& expect)
{
    using namespace mediaprobe;
    SCOPED_TRACE(path);
    if (!std::filesystem::exists(path)) {
        // A file takes its name at its first index: killed before that, it leaves nothing.
        EXPECT_FALSE(expect.mustHoldFrames) << "no file, although a frame was indexed";
        return -1;
    }
    // Every packet of a small file; the headers and index of a large one.
    const auto info = probe(path, !expect.bigFile);
    EXPECT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "") << "ffprobe complains";
    if (expect.bigFile ? info.duration <= 0 : info.pts.empty()) {
        // Killed before the recorder stored its first frame: only the headers, which must
        // still read (there is nothing to decode: ffmpeg cannot even tell the picture format).
        EXPECT_FALSE(expect.mustHoldFrames) << "the file holds no frame";
        return -1;
    }
    for (std::size_t i = 1; i < info.pts.size(); ++i)
        EXPECT_GT(info.pts[i], info.pts[i - 1]) << "packet " << i;

    if (expect.handedSeconds >= 0) {
        EXPECT_LE(info.duration, expect.handedSeconds + 0.001) << "longer than what was handed to the recorder";
    }
    // A checkpoint every second of recorded time: a file may lag by exactly one second.
    EXPECT_GE(info.duration + 0.001, expect.recordedSeconds - 1.0) << "more than a second of the recording is lost";
    if (expect.complete) {
        EXPECT_NEAR(info.duration, expect.recordedSeconds, 0.001) << "a finished file changed";
    }
    if (!expect.bigFile) {
        const auto index = readOdmlIndex(readFile(path));
        EXPECT_TRUE(index.ok) << index.problem;
        // A player that seeks goes by the index (ffmpeg also reads on past its end, through
        // whatever whole chunks follow): it too must cover all but the last second.
        EXPECT_GE(static_cast<double>(index.chunks.size()) * expect.periodSeconds + 0.001, expect.recordedSeconds - 1.0)
            << "the index lists " << index.chunks.size() << " frames";
    }
    if (expect.withSound && !expect.bigFile) {
        // The sound is indexed at the same checkpoints: it too loses at most the last second,
        // and ends within a second of the picture.
        const AudioInfo audio = probeAudio(path);
        EXPECT_TRUE(audio.ok && audio.sampleRate > 0 && audio.channels > 0) << "no sound stream: " << audio.errors;
        if (!audio.ok || audio.sampleRate <= 0 || audio.channels <= 0)
            return info.duration;
        std::string errors;
        const auto samples = decodeSamples(path, "", &errors);
        EXPECT_EQ(errors, "") << "ffmpeg complains about the sound";
        const double soundSeconds = static_cast<double>(samples.size()) / audio.channels / audio.sampleRate;
        EXPECT_NEAR(soundSeconds, info.duration, 1.0) << "sound and picture apart";
        EXPECT_GE(soundSeconds + 0.001, expect.recordedSeconds - 1.0) << "more than a second of the sound is lost";
    }
    return info.duration;
}

// ffmpeg decodes the files without a word: all of them in one run (one start of ffmpeg costs
// about a second on a loaded machine).
inline void expectDecodeQuietly(const std::vector<std::string>& files, const std::string& inputOptions = "")
{
    using namespace mediaprobe;
    if (files.empty())
        return;
    std::string command = "ffmpeg -nostdin -v error";
    for (const auto& file : files)
        command += " " + inputOptions + " -i " + quote(file);
    for (std::size_t i = 0; i < files.size(); ++i)
        command += " -map " + std::to_string(i) + ":v -f null -";
    const auto r = run(command + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << command;
    EXPECT_EQ(r.out, "") << "ffmpeg complains while decoding " << command;
}

// The whole check of the files a kill left; large files are decoded in their first and last
// two seconds.
inline void checkKilledFiles(const std::vector<std::pair<std::string, FileCheck>>& files)
{
    std::vector<std::string> decodeWhole;
    for (const auto& [path, expect] : files) {
        const double duration = probeKilledFile(path, expect);
        if (duration < 0)
            continue;
        if (!expect.bigFile) {
            decodeWhole.push_back(path);
            continue;
        }
        SCOPED_TRACE(path);
        expectDecodeQuietly({path}, "-t 2");
        expectDecodeQuietly({path}, "-ss " + std::to_string(std::max(0.0, duration - 2)));
    }
    expectDecodeQuietly(decodeWhole);
}

// Disk space for the large files, where the test writes.
inline std::uint64_t freeBytes(const std::string& dir)
{
    return std::filesystem::space(dir).available;
}

} // namespace killtest
