// The fake device's poll() sleeps like the kernel's: until a frame is ready, the node
// fails, or the timeout passes, without spinning meanwhile.
#include "capwindow/drivers/v4l2_stream.h"
#include "v4l2_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

using v4l2test::kDevicePath;

// Checks that the fake device's poll() blocks without using the processor and returns early when
// something happens. Streaming sets up a camera node with a running stream for it to watch. One
// test lets the timeout pass and compares the processor time of the calling thread alone; the
// other has a second thread push a frame or unplug the node during the wait.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Streaming {
    fakev4l2::FakeV4l2Device fake;
    int fd = -1;
    std::unique_ptr<capwindow::V4l2Stream> stream;

    Streaming()
    {
        fake.addNode(kDevicePath, v4l2test::usbCamera());
        fd = fake.open(kDevicePath);
        int error = 0;
        stream = capwindow::V4l2Stream::start(fake, fd, V4L2_BUF_TYPE_VIDEO_CAPTURE, 2, &error);
    }
    ~Streaming()
    {
        // The stream must go before its descriptor is closed. Left to the member's own
        // destruction, it would go after this body had already closed the descriptor.
        stream.reset();
        fake.close(fd);
    }
};

TEST(FakeV4l2Poll, SleepsThroughTheTimeoutWhenNothingComes)
{
    Streaming device;
    ASSERT_TRUE(device.stream);
    pollfd fds{device.fd, POLLIN, 0};
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds();
    EXPECT_EQ(device.fake.poll(&fds, 1, 300), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 295ms);
    // A loop that spun for the whole wait would use about 0.3 s.
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.1); // asleep, not spinning
}

TEST(FakeV4l2Poll, WakesWhenAFrameIsScriptedOrTheNodeGoes)
{
    for (bool unplug : {false, true}) {
        Streaming device;
        ASSERT_TRUE(device.stream);
        std::thread feeder([&] {
            std::this_thread::sleep_for(50ms);
            if (unplug)
                device.fake.unplug(kDevicePath);
            else
                device.fake.pushFrame(kDevicePath, {std::vector<std::uint8_t>(640 * 480 * 2, 0x80), 0});
        });
        pollfd fds{device.fd, POLLIN, 0};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(device.fake.poll(&fds, 1, 30000), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s); // woken, not timed out
        EXPECT_EQ(fds.revents, unplug ? (POLLERR | POLLHUP) : POLLIN) << unplug;
        // Joined before the device it refers to is destroyed.
        feeder.join();
    }
}

} // namespace
