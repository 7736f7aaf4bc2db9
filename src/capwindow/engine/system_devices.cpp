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
        for (const std::string& path : findV4l2CaptureDevices(*io))
            sources.push_back({path, [io, path] { return makeV4l2Driver(io, path); }});
        sources.push_back({"test-pattern", [] { return makeTestPatternDriver(); }});
        return sources;
    };
}

std::shared_ptr<DeviceHub> DeviceHub::processHub()
{
    static std::shared_ptr<DeviceHub> hub = std::make_shared<DeviceHub>(systemDeviceEnumerator());
    return hub;
}

} // namespace capwindow
