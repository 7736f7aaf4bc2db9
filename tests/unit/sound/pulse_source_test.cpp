// Sound from a real PulseAudio server of the test's own: the inputs it lists, which one goes
// with a camera, every sample of a counter ramp arriving once and in order with capture times
// that fit when it was written, and an input that goes away.
#include "support/private_sound_server.h"

#include "capwindow/sound/pulse_sound_source.h"
#include "capwindow/sound/sample_time.h"
#include "capwindow/sound/sound_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace capwindow;
using testsupport::PrivateSoundServer;

namespace {

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a source handed over, gathered under a lock.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int16_t> samples;
    std::vector<SoundBlock> blocks;     // samples pointer left dangling: only numbers are kept
    std::vector<std::int64_t> arrivedUs;
    std::string lost;

    SoundSink sink()
    {
        return {[this](const SoundBlock& b) {
                    std::lock_guard lock(mutex);
                    samples.insert(samples.end(), b.samples, b.samples + b.frames * channels);
                    blocks.push_back(b);
                    arrivedUs.push_back(nowUs());
                    changed.notify_all();
                },
                [this](const std::string& why) {
                    std::lock_guard lock(mutex);
                    lost = why.empty() ? "lost" : why;
                    changed.notify_all();
                }};
    }
    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(); });
    }
    int channels = 1;
};

} // namespace

TEST(SoundInputs, ListsTheServersInputsWithoutMonitors)
{
    PrivateSoundServer server(48000, 1);
    ASSERT_TRUE(server.running()) << server.problem();
    std::string error;
    const auto inputs = listSoundInputs(&error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(inputs.size(), 1u) << "the null output's monitor is not an input";
    EXPECT_EQ(inputs[0].name, PrivateSoundServer::kInput);
    EXPECT_EQ(inputs[0].description, "Ramp");
    EXPECT_TRUE(inputs[0].isDefault);
}

TEST(SoundInputs, NoServerIsAnErrorNotAHang)
{
    ::setenv("PULSE_SERVER", "unix:/nonexistent/pa.sock", 1);
    std::string error;
    EXPECT_TRUE(listSoundInputs(&error).empty());
    EXPECT_NE(error, "");
    PulseSoundSource source("", {48000, 1});
    Received received;
    EXPECT_FALSE(source.start(received.sink(), &error));
    ::unsetenv("PULSE_SERVER");
}

TEST(SoundInputs, ACameraGetsTheMicrophoneOnItsOwnUsbDevice)
{
    const std::vector<SoundInput> inputs = {
        {"builtin", "Built-in Audio", "pci-0000:00:1f.3", true},
        {"webcam", "USB Camera", "pci-0000:00:14.0-usb-0:2:1.3", false},
        {"headset", "Headset", "pci-0000:00:14.0-usb-0:3:1.0", false},
    };
    struct Case {
        const char* camera;
        const char* expected;
    } cases[] = {
        {"pci-0000:00:14.0-usb-0:2:1.0", "webcam"},  // same device, video interface
        {"pci-0000:00:14.0-usb-0:4:1.0", "builtin"}, // a camera without a microphone
        {"pci-0000:00:14.0-usb-0:2.1:1.0", "builtin"}, // behind a hub on the same port
        {"", "builtin"},                              // the test pattern, a PipeWire camera
    };
    for (const Case& c : cases) {
        const SoundInput* chosen = inputForCamera(inputs, c.camera);
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->name, c.expected) << c.camera;
    }
    EXPECT_EQ(inputForCamera({}, "x"), nullptr);
}

TEST(PulseSoundSource, EverySampleArrivesOnceInOrderWithCaptureTimes)
{
    for (const std::uint16_t channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        constexpr std::uint32_t kRate = 48000;
        PrivateSoundServer server(kRate, channels);
        ASSERT_TRUE(server.running()) << server.problem();
        PulseSoundSource source(PrivateSoundServer::kInput, {kRate, channels});
        Received received;
        received.channels = channels;
        std::string error;
        ASSERT_TRUE(source.start(received.sink(), &error)) << error;
        constexpr std::uint64_t kFrames = kRate * 2;
        server.writeRamp(kFrames);
        server.waitForRamp();
        ASSERT_TRUE(received.waitUntil([&] { return received.samples.size() >= kFrames * channels; }))
            << "got " << received.samples.size() << " samples";
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more may follow
        source.stop();

        std::lock_guard lock(received.mutex);
        ASSERT_EQ(received.samples.size(), kFrames * channels);
        for (std::size_t i = 0; i < received.samples.size(); ++i)
            ASSERT_EQ(received.samples[i], static_cast<std::int16_t>(i)) << "sample " << i;
        // Blocks number their frames without a gap, and each one's capture time lies between
        // when its first frame was written (less a little for the latency estimate, which for
        // the first blocks ran up to 76 ms ahead on a machine loaded by sanitizer builds) and
        // when it arrived.
        std::uint64_t next = 0;
        const std::int64_t started = server.rampStartedUs();
        for (std::size_t b = 0; b < received.blocks.size(); ++b) {
            const SoundBlock& block = received.blocks[b];
            ASSERT_EQ(block.firstFrame, next) << "block " << b;
            next += block.frames;
            const std::int64_t written = started + static_cast<std::int64_t>(block.firstFrame * 1000000 / kRate);
            EXPECT_GE(block.timestampUs, written - 100000) << "block " << b;
            EXPECT_LE(block.timestampUs, received.arrivedUs[b]) << "block " << b;
        }
        EXPECT_EQ(received.lost, "");
    }
}

TEST(PulseSoundSource, AServerThatDiesIsReportedAsALostInput)
{
    PrivateSoundServer server(48000, 1);
    ASSERT_TRUE(server.running()) << server.problem();
    PulseSoundSource source(PrivateSoundServer::kInput, {48000, 1});
    Received received;
    std::string error;
    ASSERT_TRUE(source.start(received.sink(), &error)) << error;
    server.writeRamp(48000 * 10); // the first blocks are handed over once their stamps hold
    ASSERT_TRUE(received.waitUntil([&] { return !received.samples.empty(); }));
    server.kill();
    EXPECT_TRUE(received.waitUntil([&] { return !received.lost.empty(); }));
    source.stop();
}

// A server that is there but does not answer (stopped here, as a hung one would be): listing
// and starting fail after the connection's deadline instead of holding the caller, which is
// the window's thread; once it answers again, recording starts.
TEST(PulseSoundSource, AServerThatDoesNotAnswerFailsInsteadOfHoldingTheCaller)
{
    PrivateSoundServer server(48000, 1);
    ASSERT_TRUE(server.running()) << server.problem();
    server.pause();
    // Far beyond the deadline, far short of forever.
    constexpr std::int64_t kBoundUs = 4 * static_cast<std::int64_t>(PulseConnection::kAnswerUs);

    std::string error;
    std::int64_t began = nowUs();
    EXPECT_TRUE(listSoundInputs(&error).empty());
    EXPECT_LT(nowUs() - began, kBoundUs);
    EXPECT_NE(error.find(PulseConnection::kNoAnswer), std::string::npos) << error;

    PulseSoundSource source(PrivateSoundServer::kInput, {48000, 1});
    Received received;
    error.clear();
    began = nowUs();
    EXPECT_FALSE(source.start(received.sink(), &error));
    EXPECT_LT(nowUs() - began, kBoundUs);
    EXPECT_NE(error.find(PulseConnection::kNoAnswer), std::string::npos) << error;

    server.resume();
    ASSERT_TRUE(source.start(received.sink(), &error)) << error;
    server.writeRamp(48000 * 10);
    EXPECT_TRUE(received.waitUntil([&] { return !received.samples.empty(); }));
    source.stop();
    server.kill(); // the ramp's writer ends with it
}

// An output's monitor, directly and remapped, with the ramp playing into the output: the blocks'
// capture times run with their sample count from the first block on. (As a stream starts, the
// latency the client library interpolates is off by up to a few hundred milliseconds until the
// server's timing has caught up; blocks stamped from it placed the start of the sound 90-170 ms
// early and broke its line seconds later.)
TEST(PulseSoundSource, AMonitorsCaptureTimesRunWithItsSampleCountFromTheStart)
{
    constexpr std::uint32_t kRate = 48000;
    for (const char* input : {"quiet.monitor", PrivateSoundServer::kRemappedMonitor}) {
        SCOPED_TRACE(input);
        PrivateSoundServer server(kRate, 2, PrivateSoundServer::Inputs::AlsoRemappedMonitor);
        ASSERT_TRUE(server.running()) << server.problem();
        server.playRamp(kRate * 10);
        PulseSoundSource source(input, {kRate, 2});
        Received received;
        received.channels = 2;
        std::string error;
        ASSERT_TRUE(source.start(received.sink(), &error)) << error;
        ASSERT_TRUE(received.waitUntil([&] { return received.samples.size() >= 2u * kRate * 2; }));
        source.stop();

        std::lock_guard lock(received.mutex);
        std::int64_t lowest = INT64_MAX, highest = INT64_MIN;
        for (const SoundBlock& block : received.blocks) {
            const std::int64_t offset = block.timestampUs - sampleStartUs(block.firstFrame, kRate);
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
        }
        // Blocks jitter by about 10 ms, only ever late; the start was 90-275 ms off.
        EXPECT_LT(highest - lowest, 30'000) << received.blocks.size() << " blocks";
    }
}
