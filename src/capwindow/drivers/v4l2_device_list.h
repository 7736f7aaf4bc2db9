#pragma once
// Finding the V4L2 nodes that can capture video.
#include "capwindow/drivers/v4l2_io.h"

#include <linux/videodev2.h>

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

} // namespace capwindow
