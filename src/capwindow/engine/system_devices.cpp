#include "capwindow/engine/system_devices.h"

#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/drivers/v4l2_device_list.h"
#include "capwindow/drivers/v4l2_driver.h"
#include "capwindow/drivers/v4l2_io.h"

namespace capwindow {

DeviceEnumerator systemDeviceEnumerator()
{
    std::shared_ptr<V4l2Io> io = makeLinuxV4l2Io();
    return [io] {
        std::vector<DeviceSource> sources;
        for (const V4l2CaptureNode& node : findV4l2CaptureNodes(*io)) {
            const std::string path = node.path;
            sources.push_back({path, [io, path] { return makeV4l2Driver(io, path); }, v4l2DeviceName(node.identity, path)});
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
