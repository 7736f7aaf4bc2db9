#pragma once
// The driver list of the program on a machine whose V4L2 devices are a fake's: its capture
// nodes through the real V4L2 driver, then the built-in test pattern.
#include "capwindow/drivers/test_pattern_driver.h"
#include "capwindow/drivers/v4l2_device_list.h"
#include "capwindow/drivers/v4l2_driver.h"
#include "capwindow/engine/device_hub.h"

#include <memory>
#include <string>
#include <vector>

namespace fakev4l2 {

inline capwindow::DeviceEnumerator devicesThenTestPattern(std::shared_ptr<capwindow::V4l2Io> io)
{
    return [io] {
        std::vector<capwindow::DeviceSource> sources;
        for (const std::string& path : capwindow::findV4l2CaptureDevices(*io))
            sources.push_back({path, [io, path] { return capwindow::makeV4l2Driver(io, path); }});
        sources.push_back({"test-pattern", [] { return capwindow::makeTestPatternDriver(); }});
        return sources;
    };
}

} // namespace fakev4l2
