#pragma once
// An in-memory V4L2 device for tests: a set of nodes with their capabilities, formats,
// inputs and controls, and a script of frames and faults that a stream delivers.
//
// It behaves like the kernel where the driver relies on it: a descriptor per open(),
// one owner of a node's buffers (others get EBUSY), buffers that are requested,
// mapped, queued and dequeued, ENODEV once a node is unplugged, and poll() that sleeps
// until a frame is ready, the node fails, or the timeout passes. Each descriptor is a
// real eventfd underneath, so poll() works on a mix of fake and real descriptors.
#include "capwindow/drivers/v4l2_io.h"
#include "support/fake_device_events.h"
#include "support/fake_v4l2_images.h"

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakev4l2 {

struct FakeFormat {
    std::uint32_t fourcc = V4L2_PIX_FMT_YUYV;
    std::vector<std::pair<int, int>> sizes;          // discrete sizes...
    std::optional<v4l2_frmsize_stepwise> sizeRange;  // ...or a range of them
    std::vector<v4l2_fract> intervals;               // discrete intervals, for every size...
    std::optional<v4l2_frmival_stepwise> intervalRange; // ...or a range; neither: none enumerable
};

struct FakeControl {
    v4l2_queryctrl query{};
    std::int32_t value = 0;
    std::vector<std::string> menu; // item names by index; an empty name is an index that fails
};

struct FakeNode {
    std::string driver = "fakecam";
    std::string card = "Fake Camera";
    std::string busInfo = "usb-0000:00:14.0-1";
    std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    bool reportsDeviceCaps = true;
    std::vector<FakeFormat> formats;
    std::vector<std::string> inputs{"Camera 1"};
    std::vector<FakeControl> controls;
    // Bytes the device adds to every row of raw formats; a scripted raw image of the
    // tight size is laid out with them.
    std::uint32_t rowPadding = 0;
    bool monotonicTimestamps = true;
    bool supportsParm = true;
    bool supportsNextCtrl = true;
    std::uint32_t maxBuffers = 32;
    // Speaks the multi-planar capture API only (give it V4L2_CAP_VIDEO_CAPTURE_MPLANE):
    // formats such as NV12M come in a memory plane per colour plane, the others in one.
    bool multiPlanar = false;
    // Told of every control the driver sets (under the device's lock: must not call back
    // into the device), e.g. so that a scripted camera can answer a request for a key frame.
    std::function<void(std::uint32_t id, std::int32_t value)> onControlSet;
};

struct FakeFrame {
    std::vector<std::uint8_t> bytes; // more than a buffer holds are cut off
    std::uint32_t flags = 0;         // e.g. V4L2_BUF_FLAG_ERROR
};

class FakeV4l2Device final : public capwindow::V4l2Io {
public:
    FakeV4l2Device() = default;
    ~FakeV4l2Device() override;

    void addNode(const std::string& path, FakeNode node);
    // open() fails with EBUSY.
    void setBusy(const std::string& path, bool busy);
    // Another process streams from the node: its buffers and format are taken (EBUSY).
    void setStreamingElsewhere(const std::string& path, bool streaming);
    // The node disappears (open: ENOENT, every descriptor: ENODEV) and comes back with
    // its defaults, as a camera unplugged and plugged in again.
    void unplug(const std::string& path);
    void replug(const std::string& path);

    // The stream script, consumed in order as buffers are queued.
    void pushFrame(const std::string& path, FakeFrame frame);
    void pushFrames(const std::string& path, int count, const FakeFrame& frame);
    // Once the frames before it have been dequeued (struck when the last of their
    // buffers is queued again): the stream fails with `error`, or the node is unplugged.
    void pushError(const std::string& path, int error);
    void pushUnplug(const std::string& path);
    // A live camera: a frame every `periodUs` while streaming (dropped when no buffer is
    // queued). An empty function stops it.
    void setGenerator(const std::string& path, std::uint32_t periodUs,
                      std::function<FakeFrame(std::uint64_t index)> generator);

    // Where udev runs: watches on video devices come from `events`, which the test feeds.
    // Without it there are none, and the driver and the listing look for devices by polling.
    void announceDevicesThrough(std::shared_ptr<FakeDeviceEvents> events);

    // What the driver did.
    int openDescriptors(const std::string& path) const;
    int openAttempts(const std::string& path) const; // at this path, whether a node was there or not
    bool waitOpenAttempts(const std::string& path, int count, std::chrono::milliseconds timeout) const;
    std::size_t mappedBuffers() const;
    std::uint32_t requestedBuffers(const std::string& path) const; // count of the last REQBUFS
    std::uint32_t grantedBuffers(const std::string& path) const;
    bool streaming(const std::string& path) const;
    std::vector<unsigned long> ioctlLog(const std::string& path) const;
    std::uint64_t framesDelivered(const std::string& path) const;
    std::int32_t controlValue(const std::string& path, std::uint32_t id) const;
    v4l2_pix_format pixFormat(const std::string& path) const;
    v4l2_fract interval(const std::string& path) const;
    int input(const std::string& path) const;

    // V4l2Io
    int open(const std::string& path) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(int fd, std::size_t length, std::int64_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(pollfd* fds, std::size_t count, int timeoutMs) override;
    std::vector<std::string> listDirectory(const std::string& dir) override;
    std::unique_ptr<capwindow::DeviceEvents> watchDevices() override;

private:
    struct Buffer {
        std::shared_ptr<std::vector<std::uint8_t>> memory;
        v4l2_buffer info{};
        // Multi-planar: where each memory plane starts in `memory`, and its bytes used.
        std::vector<std::size_t> planeStarts;
        std::vector<std::size_t> planeLengths;
        std::vector<std::uint32_t> planeUsed;
        bool withDevice = false; // queued or filled, not yet dequeued
    };
    struct Step {
        enum class Kind { Frame, Error, Unplug } kind = Kind::Frame;
        FakeFrame frame;
        int error = 0;
    };
    struct Node {
        FakeNode config;
        bool present = true;
        bool busy = false;
        bool elsewhere = false;
        unsigned generation = 0;
        v4l2_pix_format format{};
        v4l2_fract interval{};
        int input = 0;
        std::map<std::uint32_t, std::int32_t> values;
        int owner = -1;
        std::vector<Buffer> buffers;
        std::deque<std::uint32_t> queued, done;
        bool streaming = false;
        int streamError = 0;
        std::deque<Step> script;
        std::function<FakeFrame(std::uint64_t)> generator;
        std::uint32_t periodUs = 0;
        std::int64_t nextDueUs = 0;
        std::uint64_t generated = 0;
        std::uint32_t sequence = 0;
        std::uint64_t delivered = 0;
        std::uint32_t requested = 0;
        std::vector<unsigned long> log;
    };
    struct Handle {
        std::string path;
        unsigned generation = 0;
    };

    Node& node(const std::string& path);
    const Node& node(const std::string& path) const;
    void resetToDefaults(Node& n);
    void releaseStream(Node& n);
    void unplugLocked(const std::string& path, Node& n);
    void wake(const std::string& path);
    void pump(const std::string& path, Node& n);
    void capture(Node& n, const FakeFrame& frame);
    short readiness(int fd);
    std::int64_t nextGeneratorDue(int fd);
    bool adjustFormat(const Node& n, v4l2_pix_format& pix) const;
    void adjustInterval(const Node& n, v4l2_fract& interval) const;
    int deviceIoctl(int fd, Node& n, unsigned long request, void* arg);
    static void describe(const Buffer& buffer, v4l2_buffer& out);
    int streamIoctl(int fd, Node& n, unsigned long request, void* arg);
    int controlIoctl(Node& n, unsigned long request, void* arg);

    mutable std::mutex mutex_;
    std::map<std::string, Node> nodes_;
    std::map<int, Handle> handles_;
    std::multimap<void*, std::shared_ptr<std::vector<std::uint8_t>>> mappings_;
    std::map<std::string, int> openAttempts_;
    mutable std::condition_variable openAttempted_;
    std::shared_ptr<FakeDeviceEvents> deviceEvents_;
};

} // namespace fakev4l2
