#pragma once
// Finding the V4L2 nodes that can capture video.
#include "capwindow/drivers/v4l2_io.h"

#include <linux/videodev2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capwindow {

// What VIDIOC_QUERYCAP tells about a node; the capabilities are the node's own
// (device_caps) where the driver reports them.
struct V4l2Identity {
    std::string driver;
    std::string card;
    std::string busInfo;
    std::uint32_t caps = 0;

    // Video capture (single- or multi-planar) with streaming I/O; metadata, output-only
    // and memory-to-memory (codec) nodes are not cameras.
    bool canCapture() const;
    // The capture API to use: single-planar where the node has it, else multi-planar.
    v4l2_buf_type captureType() const;
    // The same physical device (used to recognise a camera that was plugged back in).
    bool sameDevice(const V4l2Identity& other) const;
};

// A USB camera's bus_info ("usb-0000:00:14.0-2.1") in udev's ID_PATH form
// ("pci-0000:00:14.0-usb-0:2.1:1.0"), as the sound server names its inputs' places; empty
// for other buses.
std::string usbBusPath(const std::string& busInfo);

// A node's name for people: "card (/dev/videoN)", or the path when the card has no name.
std::string v4l2DeviceName(const V4l2Identity& identity, const std::string& path);

// Queries an open node; false when the query fails.
bool queryIdentity(V4l2Io& io, int fd, V4l2Identity& identity);

// Every devDir/videoN that can capture video, ordered by N. Each node is opened only
// for the capability query and closed again, which does not disturb another process
// that is streaming from it.
std::vector<std::string> findV4l2CaptureDevices(V4l2Io& io, const std::string& devDir = "/dev");

struct V4l2CaptureNode {
    std::string path;
    V4l2Identity identity;
};
// The same nodes with what the query told of each.
std::vector<V4l2CaptureNode> findV4l2CaptureNodes(V4l2Io& io, const std::string& devDir = "/dev");

// The capture nodes as they are now, for a caller that looks often (the driver list is read at
// every connect, on the window's thread). Where udev announces video devices, the nodes are
// queried again only after an announcement, so a camera plugged in is listed at the next look
// and a look opens no device while none came or went; where it does not, every look queries
// them all. Thread-safe.
class V4l2NodeListing {
public:
    explicit V4l2NodeListing(std::shared_ptr<V4l2Io> io, std::string devDir = "/dev");
    ~V4l2NodeListing();
    V4l2NodeListing(const V4l2NodeListing&) = delete;
    V4l2NodeListing& operator=(const V4l2NodeListing&) = delete;

    std::vector<V4l2CaptureNode> current();

private:
    std::shared_ptr<V4l2Io> io_;
    std::string devDir_;
    std::mutex mutex_;
    std::unique_ptr<DeviceEvents> events_; // made before the first look, so nothing is missed
    std::optional<std::vector<V4l2CaptureNode>> nodes_; // the last look, while it can be trusted
};

} // namespace capwindow
