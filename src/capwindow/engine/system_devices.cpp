#include "capwindow/engine/system_devices.h"

#include "capwindow/drivers/pipewire_driver.h"
#include "capwindow/drivers/pipewire_scan.h"
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/drivers/v4l2_device_list.h"
#include "capwindow/drivers/v4l2_driver.h"
#include "capwindow/drivers/v4l2_io.h"

#include "capwindow/media/background_listing.h"

#include <algorithm>

namespace capwindow {
namespace {

std::shared_ptr<BackgroundListing<PipeWireScan>> pipeWireListing()
{
    static const auto listing =
        std::make_shared<BackgroundListing<PipeWireScan>>([] { return scanPipeWire(); }, kPipeWireListingWait);
    return listing;
}

} // namespace

void waitForCameraListings()
{
    pipeWireListing()->fresh();
}

DeviceEnumerator systemDeviceEnumerator()
{
    std::shared_ptr<V4l2Io> io = makeLinuxV4l2Io();
    auto v4l2Nodes = std::make_shared<V4l2NodeListing>(io);
    std::shared_ptr<BackgroundListing<PipeWireScan>> pipeWire = pipeWireListing();
    // PipeWire is asked on a thread of its own: a server that is there but does not answer
    // (stopped, hung) costs the window kPipeWireListingWait once, and then nothing until it
    // answers again; its cameras are left out meanwhile, and the ones already made open with the
    // formats it listed last. The same listing tells the PipeWire drivers their formats.
    pipeWire->refresh(); // under way while the window is made
    return [io, v4l2Nodes, pipeWire] {
        std::vector<DeviceSource> sources;
        for (const V4l2CaptureNode& node : v4l2Nodes->current()) {
            const std::string path = node.path;
            sources.push_back({path, [io, path] { return makeV4l2Driver(io, path); }, v4l2DeviceName(node.identity, path)});
        }
        // A camera PipeWire reaches through a V4L2 node we list already is taken directly:
        // there we have its controls, inputs, every format it sends and the kernel's own
        // frame numbers. PipeWire serves the cameras plain V4L2 cannot use (libcamera's).
        for (const PipeWireCamera& camera : pipeWire->current().cameras) {
            const bool viaV4l2 = std::any_of(sources.begin(), sources.end(),
                                             [&](const DeviceSource& source) { return source.key == camera.v4l2Path; });
            if (viaV4l2)
                continue;
            sources.push_back({pipeWireDeviceKey(camera.nodeName),
                               [camera, pipeWire] {
                                   return makePipeWireDriver(camera.nodeName, camera.description,
                                                             [pipeWire] { return pipeWire->current(); });
                               },
                               camera.description + " (PipeWire)"});
        }
        sources.push_back({"test-pattern", [] { return makeTestPatternDriver(); }, testPatternName()});
        return sources;
    };
}

std::shared_ptr<DeviceHub> DeviceHub::processHub()
{
    static std::shared_ptr<DeviceHub> hub = std::make_shared<DeviceHub>(systemDeviceEnumerator());
    return hub;
}

} // namespace capwindow
