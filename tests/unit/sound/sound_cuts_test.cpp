// Sound across the cuts of 1 s monitoring segments on a loaded machine, through the real
// window, the real recorder and a real (private) PulseAudio server fed a 16-bit counter ramp
// (written into a pipe input on the steady clock, or played into a null output and recorded
// from its monitor through a remapped input): joined file after file, the files hold every sample of the ramp once, in
// order and unchanged, and each file's sound is as long as its picture. With the input lost
// and back in the middle, the only other thing in them is silence for the time it was away.
//
// While it runs, the test keeps two busy processes per core going (not under a sanitizer, which
// slows the program itself several times). SOUND_CUTS_SECONDS sets how
// long each case monitors (15 s by default, 6 s under a sanitizer; the longer manual run is
// described in docs/sound.md).
#include "capwindow/sound/sound_choice.h"
#include "support/capture_window_fixture.h"
#include "support/media_probe.h"
#include "support/private_sound_server.h"
#include "support/spawn_server.h"
#include "support/under_sanitizer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace teststub {
namespace {

using testsupport::PrivateSoundServer;

constexpr std::uint32_t kPeriodUs = 40000; // 25 frames per second in the files

using testsupport::kUnderSanitizer;

int monitorSeconds()
{
    const char* s = std::getenv("SOUND_CUTS_SECONDS");
    if (s && std::atoi(s) > 0)
        return std::atoi(s);
    // Under a sanitizer a few cuts are enough to find a race; the plain run counts the samples of more.
    return kUnderSanitizer ? 6 : 15;
}

// Two processes per core that only spin, for the test's lifetime.
class BusyMachine {
public:
    BusyMachine()
    {
        const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        const pid_t parent = ::getpid();
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                testsupport::dieWithParent(parent); // never left spinning by a test that died
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyMachine()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// An exclusive lock on a file for the holder's lifetime (released also when the process dies).
class OneAtATime {
public:
    explicit OneAtATime(const char* lockFile) : fd_(::open(lockFile, O_CREAT | O_RDWR | O_CLOEXEC, 0666))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~OneAtATime()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;

private:
    int fd_;
};

// The pipe source hands on what is written only while a client records (what is written before
// would reach it in a burst): the ramp starts once the window records from the server. (A
// remapped input records from its master too: the window's stream is known by its name.)
bool waitForRecordingClient()
{
    for (int i = 0; i < 200; ++i) {
        const std::string out = mediaprobe::run("pactl list source-outputs 2>/dev/null").out;
        if (out.find("影像錄影程式") != std::string::npos)
            return true;
        pumpFor(50);
    }
    return false;
}

// The player of the ramp has connected to the null output (it took up to 2 s on a busy machine;
// till then the output's monitor is silent).
bool waitForPlayer()
{
    for (int i = 0; i < 200; ++i) {
        if (!mediaprobe::run("pactl list short sink-inputs 2>/dev/null").out.empty())
            return true;
        pumpFor(50);
    }
    return false;
}

// The joined sound as pieces: runs of the ramp (each value one more than the last, wrapping at
// 16 bits) and runs of silence.
struct Piece {
    bool silent;
    std::size_t begin, length;
};

std::vector<Piece> pieces(const std::vector<std::int16_t>& s)
{
    std::vector<Piece> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool silent = s[i] == 0 && ((i + 1 < s.size() && s[i + 1] == 0) || (i > 0 && s[i - 1] == 0));
        const bool continues = !out.empty() && out.back().silent == silent &&
                               (silent || static_cast<std::int16_t>(s[i - 1] + 1) == s[i]);
        if (continues)
            ++out.back().length;
        else
            out.push_back({silent, i, 1});
    }
    return out;
}

// Under a sanitizer, sound that comes later than the window waits for at a cut is recorded as
// silence, the late samples after it: still every sample once and in order, which is what is
// checked there.
constexpr bool lateSoundBecomesSilence = kUnderSanitizer;

// The pieces with every silence between two runs of the ramp that continue each other taken out
// (the two runs joined into one).
std::vector<Piece> withoutLateSilence(const std::vector<Piece>& ps, const std::vector<std::int16_t>& s)
{
    std::vector<Piece> out;
    std::size_t lastEnd = 0; // where the last piece taken ends in `s`
    for (std::size_t i = 0; i < ps.size(); ++i) {
        const bool late = ps[i].silent && !out.empty() && !out.back().silent && i + 1 < ps.size() &&
                          static_cast<std::int16_t>(s[lastEnd - 1] + 1) == s[ps[i + 1].begin];
        if (late) {
            out.back().length += ps[i + 1].length; // its length counts the ramp's values only
            ++i;
        } else {
            out.push_back(ps[i]);
        }
        lastEnd = ps[i].begin + ps[i].length;
    }
    return out;
}

std::string describe(const std::vector<Piece>& ps, const std::vector<std::int16_t>& s, std::size_t valuesPerSecond)
{
    std::string text;
    for (const Piece& p : ps) {
        text += std::string("\n  ") + (p.silent ? "silence" : "ramp") + " at " +
                std::to_string(double(p.begin) / double(valuesPerSecond)) + " s for " +
                std::to_string(p.length) + " values";
        if (p.begin > 0)
            text += ", after " + std::to_string(s[p.begin - 1]) + " comes " + std::to_string(s[p.begin]);
    }
    return text;
}

class SoundCuts : public CaptureWindowFixture {
protected:
    enum class Input {
        Pipe,             // written in real time into a pipe source
        RemappedMonitor,  // played into a null output, recorded from its monitor through a remap
    };
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        bool loseInput;
        Input input = Input::Pipe;
    };

    void run(const Case& c)
    {
        // The cases load the machine and watch real time: one at a time, also when ctest runs
        // tests in parallel.
        const OneAtATime turn("/tmp/recorder-sound-cuts.lock");
        useRealRecorder = true;
        const bool monitor = c.input == Input::RemappedMonitor;
        auto server = std::make_unique<PrivateSoundServer>(
            c.rate, c.channels, monitor ? PrivateSoundServer::Inputs::AlsoRemappedMonitor : PrivateSoundServer::Inputs::Pipe);
        ASSERT_TRUE(server->running()) << server->problem();
        const int seconds = monitorSeconds();
        if (monitor) {
            server->playRamp(std::uint64_t(seconds + 10) * c.rate); // played whether recorded or not
            ASSERT_TRUE(waitForPlayer()) << "the ramp's player does not play";
        }
        const HWND window = openDevice(0);
        // The ramp's input at the case's format, as chosen in the compression dialog.
        ASSERT_EQ(capDlgVideoCompression(window), 1);
        capwindow::CompressionSettings settings = shownCompression;
        settings.sound.kind = capwindow::SoundChoice::Kind::Input;
        settings.sound.input = monitor ? PrivateSoundServer::kRemappedMonitor : PrivateSoundServer::kInput;
        settings.sound.description = "ramp";
        settings.sound.format = {c.rate, c.channels};
        compressionAnswer = settings;
        ASSERT_EQ(capDlgVideoCompression(window), 1);
        changeSetup(window, [](CAPTUREPARMS& p) {
            p.fCaptureAudio = 1;
            p.dwRequestMicroSecPerFrame = kPeriodUs;
            p.fLimitEnabled = 1;
            p.wTimeLimit = 1;
        });
        pumpFor(300); // the stream of the choice made at connection goes
        ASSERT_TRUE(waitForRecordingClient()) << "the window does not record from the server";
        if (!monitor)
            server->writeRamp(std::uint64_t(seconds + 10) * c.rate);
        pumpFor(500);

        // Under a sanitizer its slowdown is the load.
        std::optional<BusyMachine> busy;
        if (!kUnderSanitizer)
            busy.emplace();
        std::vector<std::string> files;
        std::vector<std::uint32_t> pictures, soundCounts; // frames and sample frames written, by file
        std::unique_ptr<PrivateSoundServer> back;
        std::int64_t lostUs = 0;
        const std::int64_t endUs = capwindow::steadyNowUs() + seconds * 1'000'000LL;
        int segmentsSinceBack = 0;
        // Monitors for the time asked, and with a lost input, two segments at least after it is back.
        while (capwindow::steadyNowUs() < endUs || (c.loseInput && segmentsSinceBack < 2)) {
            if (back)
                ++segmentsSinceBack;
            files.push_back(path(("segment" + std::to_string(files.size()) + ".avi").c_str()));
            ASSERT_EQ(capFileSetCaptureFile(window, files.back().c_str()), 1);
            ASSERT_EQ(capCaptureSequence(window), 1) << "segment " << files.size();
            if (c.loseInput && !lostUs && capwindow::steadyNowUs() > endUs - seconds * 600'000LL) {
                pumpFor(300);
                lostUs = capwindow::steadyNowUs();
                server->kill(); // as a crash or an unplugged card: the input is lost
            }
            ASSERT_TRUE(waitUntilIdle(window, 20000)) << "segment " << files.size();
            const CAPSTATUS end = status(window);
            pictures.push_back(end.dwCurrentVideoFrame);
            soundCounts.push_back(end.dwCurrentWaveSamples);
            if (lostUs && !back && capwindow::steadyNowUs() > lostUs + 2'000'000) {
                back = std::make_unique<PrivateSoundServer>(c.rate, c.channels);
                ASSERT_TRUE(back->running()) << back->problem();
                ASSERT_TRUE(waitForRecordingClient()) << "the window does not record from the server that came back";
                back->writeRamp(std::uint64_t(seconds) * c.rate);
            }
        }
        RecordProperty("busy_processes", busy ? static_cast<int>(busy->count()) : 0);
        const std::int64_t monitoredUs = capwindow::steadyNowUs() - (endUs - seconds * 1'000'000LL);

        std::vector<std::int16_t> joined;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string errors;
            const std::vector<std::int16_t> sound = mediaprobe::decodeSamples(files[i], "", &errors);
            EXPECT_EQ(errors, "") << files[i];
            EXPECT_EQ(sound.size(), std::size_t(soundCounts[i]) * c.channels) << files[i];
            const double soundSeconds = double(soundCounts[i]) / c.rate;
            EXPECT_NEAR(soundSeconds, pictures[i] * kPeriodUs / 1e6, kPeriodUs / 1e6) << files[i] << ": sound as long as its picture";
            joined.insert(joined.end(), sound.begin(), sound.end());
        }
        std::printf("[ measured ] %zu files in %.1f s of monitoring, read back in %.1f s\n", files.size(),
                    monitoredUs / 1e6, (capwindow::steadyNowUs() - endUs - monitoredUs + seconds * 1'000'000LL) / 1e6);
        const std::size_t perSecond = std::size_t(c.rate) * c.channels;
        const std::vector<Piece> found = lateSoundBecomesSilence ? withoutLateSilence(pieces(joined), joined) : pieces(joined);
        ASSERT_FALSE(found.empty());
        if (!c.loseInput) {
            // The output is silent until its player begins (on a busy machine, after monitoring
            // began): silence, then the ramp from its first value, is every sample played.
            const bool playerBeganLate = monitor && found.size() == 2 && found[0].silent && joined[found[1].begin] <= 1;
            if (playerBeganLate) {
                std::printf("[ measured ] the player began %.3f s into the first file\n",
                            double(found[0].length) / double(perSecond));
                return;
            }
            EXPECT_EQ(found.size(), 1u) << "the ramp once, in order, unchanged, across " << files.size() << " files:"
                                        << describe(found, joined, perSecond);
            return;
        }
        ASSERT_TRUE(back) << "the input did not come back before the end";
        ASSERT_EQ(found.size(), 3u) << "the ramp, silence while it was away, the new ramp:" << describe(found, joined, perSecond);
        EXPECT_FALSE(found[0].silent);
        EXPECT_TRUE(found[1].silent);
        EXPECT_FALSE(found[2].silent);
        // Away from the kill until the new server's ramp began (it begins once the window
        // records from it), and the sound the killed server still held.
        const double awaySeconds = double(back->rampStartedUs() - lostUs) / 1e6;
        const double silentSeconds = double(found[1].length) / double(perSecond);
        EXPECT_GT(silentSeconds, awaySeconds - 0.3) << describe(found, joined, perSecond);
        EXPECT_LT(silentSeconds, awaySeconds + 0.5) << describe(found, joined, perSecond);
    }
};

TEST_F(SoundCuts, EverySampleOnceAcrossOneSecondSegmentsOnABusyMachine)
{
    run({48000, 2, false});
}

TEST_F(SoundCuts, ALostInputIsSilenceOnlyWhileItIsAway)
{
    run({44100, 1, true});
}

// An output's monitor through a remapped input: its stamps start off by a hundred milliseconds
// or more, which once made up silence seconds into the run and cut the first file short.
TEST_F(SoundCuts, EverySampleOnceFromAnOutputsMonitorThroughARemappedInput)
{
    run({48000, 2, false, Input::RemappedMonitor});
}

} // namespace
} // namespace teststub
