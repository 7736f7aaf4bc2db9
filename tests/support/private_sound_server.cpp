/*
 * Runs a pulseaudio child process and feeds it a sample counter from a writer thread, either
 * straight into the pipe source's FIFO or through the standard input of a pacat child. Both ways
 * end in writeRampTo(), which carries the count on from one ramp to the next. A new ramp first
 * joins the last writer, so the count and the descriptors need no lock. A writer blocked on a full
 * pipe is freed by killing the process that reads it, so teardown kills first, joins next and
 * closes the descriptors last.
 */
#include "support/private_sound_server.h"

#include "support/spawn_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

std::int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PrivateSoundServer::PrivateSoundServer(std::uint32_t sampleRate, std::uint16_t channels, Inputs inputs)
    : rate_(sampleRate), channels_(channels)
{
    std::signal(SIGPIPE, SIG_IGN); // a write to the FIFO of a killed server fails instead
    // mkdtemp() replaces the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/sound-server-XXXXXX";
    if (!::mkdtemp(pattern)) {
        problem_ = "no scratch folder";
        return;
    }
    dir_ = pattern;
    const std::string run = dir_ + "/run", fifo = dir_ + "/ramp.fifo";
    socket_ = dir_ + "/pa.sock";
    const std::string& socket = socket_;
    const std::string format = " format=s16le rate=" + std::to_string(rate_) + " channels=" + std::to_string(channels_);
    ::mkdir(run.c_str(), 0700);

    // With -n only the modules named here are loaded. --daemonize=no keeps the server in the
    // process we started, so pid_ is the one to signal and wait for, and the negative idle time
    // keeps it up while no client is connected.
    std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
        "--log-target=stderr", "--log-level=error",
        "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
        "-L", "module-pipe-source source_name=" + std::string(kInput) + " file=" + fifo + format +
                  " source_properties=device.description=Ramp",
        "-L", "module-null-sink sink_name=quiet" + format};
    // Comes after the null sink in the arguments because its master, quiet.monitor, exists only
    // once that sink is loaded.
    if (inputs == Inputs::AlsoRemappedMonitor) {
        args.push_back("-L");
        args.push_back("module-remap-source source_name=" + std::string(kRemappedMonitor) + " master=quiet.monitor" +
                       format + " source_properties=device.description=Remapped");
    }
    pid_ = spawnServer(args, {"XDG_RUNTIME_DIR=" + run, "HOME=" + dir_, "PATH=/usr/bin:/bin"});
    if (pid_ <= 0) {
        problem_ = "cannot start pulseaudio";
        return;
    }

    // Ready once the socket and the FIFO exist (start-up takes up to about a third of a second).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!(std::filesystem::exists(socket) && std::filesystem::exists(fifo))) {
        // With WNOHANG, waitpid() gives the pid only when the server has already exited, so a
        // failed start ends the wait at once and not after 15 seconds.
        if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            problem_ = "pulseaudio did not come up";
            kill();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Opening a FIFO for writing alone blocks until some process has it open for reading.
    fifo_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo_ < 0) {
        problem_ = "cannot open the pipe source's FIFO";
        kill();
        return;
    }
    if (const char* previous = std::getenv("PULSE_SERVER")) {
        hadPreviousServer_ = true;
        previousServer_ = previous;
    }
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer()
{
    // The order matters: the kill makes a blocked write fail, so the join can return, and only
    // then are the descriptors closed, with no writer left using them.
    kill();
    waitForRamp();
    stopPlayer();
    if (fifo_ >= 0)
        ::close(fifo_);
    if (hadPreviousServer_)
        ::setenv("PULSE_SERVER", previousServer_.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void PrivateSoundServer::writeRamp(std::uint64_t frames)
{
    // Assigning to a std::thread that is still joinable ends the program, so the last writer is
    // joined first; this call therefore blocks until the earlier ramp is through.
    waitForRamp();
    writer_ = std::thread([this, frames] { writeRampTo(fifo_, frames, true); });
}

void PrivateSoundServer::playRamp(std::uint64_t frames)
{
    waitForRamp();
    // Kills the earlier pacat even if it still has sound buffered; only the writing of its ramp
    // was waited for.
    stopPlayer();
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the programs started here; the copy that dup2()
    // puts on descriptor 0 does not inherit the flag and stays open in pacat.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        problem_ = "no pipe for the player";
        return;
    }
    const std::vector<std::string> args = {
        "/usr/bin/pacat", "--playback", "--raw", "--device=quiet", "--latency-msec=300", "--format=s16le",
        "--rate=" + std::to_string(rate_), "--channels=" + std::to_string(channels_)};
    const std::vector<std::string> env = {"PULSE_SERVER=unix:" + socket_, "HOME=" + dir_,
                                          "XDG_RUNTIME_DIR=" + dir_ + "/run", "PATH=/usr/bin:/bin"};
    // The arrays point into the strings of args and env, which must stay unchanged until the fork.
    // They are built before it because the child of a threaded process should not allocate memory.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Read before the fork, so that the child can tell whether its parent has already gone.
    const pid_t parent = ::getpid();
    player_ = ::fork();
    if (player_ == 0) {
        dieWithParent(parent);
        ::dup2(pipeFds[0], 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // The parent's read end is closed by now, so once pacat dies the pipe has no reader and a
    // write fails instead of blocking.
    playerInput_ = pipeFds[1];
    if (player_ < 0) {
        problem_ = "cannot start pacat";
        return;
    }
    // The player blocks once its stream's buffer is full: the output's clock paces the ramp.
    writer_ = std::thread([this, frames] { writeRampTo(playerInput_, frames, false); });
}

void PrivateSoundServer::writeRampTo(int fd, std::uint64_t frames, bool paceInRealTime)
{
    // 10 ms at a time, each at its moment in real time when the reader does not pace it.
    const std::uint64_t chunkFrames = std::max<std::uint64_t>(rate_ / 100, 1);
    const auto start = std::chrono::steady_clock::now();
    // Stored by the writer thread just before its first write, so a read straight after
    // writeRamp() or playRamp() may still give the previous ramp's time, or 0 before the first.
    rampStartedUs_.store(steadyMicros());
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min(chunkFrames, frames - done);
        bytes.clear();
        for (std::uint64_t i = 0; i < n * channels_; ++i) {
            // The cast keeps the low 16 bits, so sample 65536 is 0 again. With two channels the
            // first frame holds 0 and 1, the second 2 and 3. The low byte goes first, as s16le
            // asks.
            const auto v = static_cast<std::uint16_t>(written_ + i);
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        // A pipe may take only part of the bytes, so the rest is offered again from where the last
        // write stopped.
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (w <= 0)
                return; // the server (or the player) is gone
            at += static_cast<std::size_t>(w);
        }
        // Advanced only after the whole chunk went in. The due time below is counted from the
        // start and not from the last chunk, so delays do not add up: at 48000 Hz, 480 frames are
        // due at 10000 µs and 960 at 20000 µs.
        written_ += n * channels_;
        done += n;
        if (paceInRealTime)
            std::this_thread::sleep_until(start + std::chrono::microseconds(done * 1000000 / rate_));
    }
}

void PrivateSoundServer::stopPlayer()
{
    // SIGKILL followed by a blocking waitpid() leaves no zombie, and the -1 makes a second call do
    // nothing.
    if (player_ > 0) {
        ::kill(player_, SIGKILL);
        ::waitpid(player_, nullptr, 0);
        player_ = -1;
    }
    if (playerInput_ >= 0) {
        ::close(playerInput_);
        playerInput_ = -1;
    }
}

void PrivateSoundServer::waitForRamp()
{
    if (writer_.joinable())
        writer_.join();
}

void PrivateSoundServer::pause()
{
    // The check matters: pid_ is -1 without a server, and kill(-1, ...) would signal every process
    // this user may signal.
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void PrivateSoundServer::resume()
{
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

void PrivateSoundServer::kill()
{
    // The player is only signalled here; its player_ value stays until stopPlayer() reaps it, so
    // signalling it again does no harm. SIGKILL also ends a server that pause() has stopped.
    if (player_ > 0)
        ::kill(player_, SIGKILL); // its writer then fails and ends
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace testsupport
