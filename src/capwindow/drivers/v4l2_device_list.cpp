/*
 * Finds cameras by listing a directory, opening each videoN entry in number order and keeping
 * those whose capability query shows streaming capture. The free functions scan afresh on every
 * call. V4l2NodeListing keeps the last scan under its mutex and drops it when device events
 * arrive; it stores a scan only if there is an event source and every node answered.
 */
#include "capwindow/drivers/v4l2_device_list.h"

#include "capwindow/drivers/v4l2_text.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace capwindow {
namespace {

// N of a "videoN" entry; none for any other name.
std::optional<unsigned long> videoNumber(const std::string& name)
{
    static constexpr char prefix[] = "video";
    const std::size_t prefixLength = sizeof(prefix) - 1;
    // Demands one to nine digits after the prefix. Nine digits are at most 999999999, which fits
    // even a 32-bit unsigned long, so the sum below cannot overflow.
    if (name.size() <= prefixLength || name.size() > prefixLength + 9 || name.compare(0, prefixLength, prefix) != 0)
        return std::nullopt;
    unsigned long number = 0;
    for (std::size_t i = prefixLength; i < name.size(); ++i) {
        // One other character rejects the whole name: "video12" gives 12, "video1a" nothing.
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return number;
}

// Every videoN node of devDir that can capture, in number order; `everyNodeAnswered` false when
// one would not open or answer its query.
std::vector<V4l2CaptureNode> scanCaptureNodes(V4l2Io& io, const std::string& devDir, bool& everyNodeAnswered)
{
    std::vector<std::pair<unsigned long, std::string>> candidates;
    for (const std::string& name : io.listDirectory(devDir)) {
        if (const auto number = videoNumber(name))
            candidates.emplace_back(*number, name);
    }
    // Pairs sort by number first, so video2 comes before video10, which sorting by name would
    // reverse.
    std::sort(candidates.begin(), candidates.end());

    std::vector<V4l2CaptureNode> devices;
    for (const auto& candidate : candidates) {
        const std::string path = devDir + "/" + candidate.second;
        V4l2Fd fd(&io, io.open(path));
        V4l2Identity identity;
        // A failed node is left out and the scan goes on. The flag is only ever cleared here, so
        // the caller must set it to true beforehand. A node that answers but cannot capture does
        // not count as a failure.
        if (!fd.valid() || !queryIdentity(io, fd.get(), identity)) {
            everyNodeAnswered = false;
            continue;
        }
        if (identity.canCapture())
            devices.push_back({path, identity});
    }
    return devices;
}

} // namespace

bool V4l2Identity::canCapture() const
{
    // Either of these bits rules a node out, even if it reports capture and streaming as well.
    const std::uint32_t memoryToMemory = V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE;
    return (caps & V4L2_CAP_STREAMING) && (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) &&
           (caps & memoryToMemory) == 0;
}

v4l2_buf_type V4l2Identity::captureType() const
{
    // Meaningful only if canCapture() holds: a node with neither capture bit would also be given
    // the multi-planar type.
    return (caps & V4L2_CAP_VIDEO_CAPTURE) ? V4L2_BUF_TYPE_VIDEO_CAPTURE : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
}

bool V4l2Identity::sameDevice(const V4l2Identity& other) const
{
    // The path and the capabilities are left out, so a camera that returns under another videoN
    // still matches. The bus info tells apart two cameras of the same model.
    return driver == other.driver && card == other.card && busInfo == other.busInfo;
}

std::string usbBusPath(const std::string& busInfo)
{
    // "usb-" + the host controller's PCI address + "-" + the port chain
    const std::string prefix = "usb-";
    // The last dash separates the address from the ports: in "usb-0000:00:14.0-2.1" it is at index
    // 16. The test below refuses "usb-2", whose only dash belongs to the prefix, and text with an
    // empty address or port chain.
    const std::size_t dash = busInfo.rfind('-');
    if (busInfo.rfind(prefix, 0) != 0 || dash == std::string::npos || dash <= prefix.size() || dash + 1 == busInfo.size())
        return {};
    // bus_info does not name the interface; the video one is usually the first (1.0).
    return "pci-" + busInfo.substr(prefix.size(), dash - prefix.size()) + "-usb-0:" + busInfo.substr(dash + 1) + ":1.0";
}

bool queryIdentity(V4l2Io& io, int fd, V4l2Identity& identity)
{
    v4l2_capability cap{};
    // On failure `identity` keeps what it held before.
    if (io.ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0)
        return false;
    identity.driver = fixedString(cap.driver, sizeof(cap.driver));
    identity.card = fixedString(cap.card, sizeof(cap.card));
    identity.busInfo = fixedString(cap.bus_info, sizeof(cap.bus_info));
    // `capabilities` covers the whole physical device, `device_caps` just the opened node. Without
    // this choice a camera's metadata node could pass for a capture node.
    identity.caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return true;
}

std::string v4l2DeviceName(const V4l2Identity& identity, const std::string& path)
{
    return identity.card.empty() ? path : identity.card + " (" + path + ")";
}

std::vector<std::string> findV4l2CaptureDevices(V4l2Io& io, const std::string& devDir)
{
    std::vector<std::string> paths;
    for (const V4l2CaptureNode& node : findV4l2CaptureNodes(io, devDir))
        paths.push_back(node.path);
    return paths;
}

std::vector<V4l2CaptureNode> findV4l2CaptureNodes(V4l2Io& io, const std::string& devDir)
{
    // The flag is dropped here, so callers cannot tell a node that failed from one that is absent.
    bool everyNodeAnswered = true;
    return scanCaptureNodes(io, devDir, everyNodeAnswered);
}

// events_ has to use io_, as the parameter has already been moved from; this relies on io_ being
// declared before events_. The pointer must not be null.
V4l2NodeListing::V4l2NodeListing(std::shared_ptr<V4l2Io> io, std::string devDir)
    : io_(std::move(io)), devDir_(std::move(devDir)), events_(io_->watchDevices())
{
}

V4l2NodeListing::~V4l2NodeListing() = default;

std::vector<V4l2CaptureNode> V4l2NodeListing::current()
{
    // Held during the scan too, so a second caller waits and can then use the stored result.
    std::lock_guard lock(mutex_);
    if (events_) {
        std::vector<DeviceEvent> announced;
        // Events are taken before the scan, so a device that arrives while it runs is still
        // announced to the next call. An incomplete take also discards the stored list, since a
        // change may have been missed.
        const bool complete = events_->take(announced);
        if (!complete || !announced.empty())
            nodes_.reset();
    }
    if (nodes_)
        return *nodes_;
    bool everyNodeAnswered = true;
    std::vector<V4l2CaptureNode> nodes = scanCaptureNodes(*io_, devDir_, everyNodeAnswered);
    // A node that would not open or answer now (busy, its permissions not yet set) may well
    // answer at the next look, which no announcement would prompt.
    if (events_ && everyNodeAnswered)
        nodes_ = nodes;
    return nodes;
}

} // namespace capwindow
