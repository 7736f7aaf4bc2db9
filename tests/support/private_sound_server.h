#pragma once
// A PulseAudio server of the test's own, in a fresh folder with its own runtime folder, that
// this process's sound clients find through PULSE_SERVER. It has one input, "ramp_src", fed
// through a FIFO with a 16-bit counter ramp (sample value n is the n-th sample written,
// channels interleaved, wrapping at 16 bits), and a null output "quiet" whose monitor is a
// second, monitoring source. The pipe source has no clock of its own: it passes on what is
// written, only while a client records, so the ramp is written in real time once a client
// listens.
//
// With `Inputs::AlsoRemappedMonitor` it also has "ramp_remap", an input remapped from the null
// output's monitor, as a desktop's echo-cancelled or split inputs are; playRamp() plays the
// ramp into the null output, paced by the output's own clock.
#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testsupport {

class PrivateSoundServer {
public:
    enum class Inputs { Pipe, AlsoRemappedMonitor };
    PrivateSoundServer(std::uint32_t sampleRate, std::uint16_t channels, Inputs inputs = Inputs::Pipe);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }
    static constexpr const char* kInput = "ramp_src";
    static constexpr const char* kRemappedMonitor = "ramp_remap";

    // Writes `frames` sample frames of the ramp in real time on a thread of its own, from the
    // first value not yet written; `startedUs` (steady clock) is when the first of them went in.
    void writeRamp(std::uint64_t frames);
    void waitForRamp();
    // Plays `frames` sample frames of the ramp into the null output (through pacat) on a
    // thread of its own; rampStartedUs() is when the first of them was handed over.
    void playRamp(std::uint64_t frames);
    std::int64_t rampStartedUs() const { return rampStartedUs_.load(); }
    // Ends the server at once, as a crash or an unplugged sound card would.
    void kill();
    // Stops the server where it is (SIGSTOP), as a hung one; resume() lets it go on.
    void pause();
    void resume();

private:
    std::string dir_;
    std::string previousServer_;
    bool hadPreviousServer_ = false;
    pid_t pid_ = -1;
    pid_t player_ = -1;
    int fifo_ = -1;
    int playerInput_ = -1;
    std::string socket_;
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::uint64_t written_ = 0; // samples (not frames) of the ramp so far
    std::thread writer_;
    std::atomic<std::int64_t> rampStartedUs_{0};
    std::string problem_;

    void writeRampTo(int fd, std::uint64_t frames, bool paceInRealTime);
    void stopPlayer();
};

} // namespace testsupport
