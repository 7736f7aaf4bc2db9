#include "capwindow/engine/system_devices.h"

#if __has_include("capwindow/drivers/test_pattern_driver.h")
#include "capwindow/drivers/test_pattern_driver.h"
#define RECORDER_HAVE_TEST_PATTERN 1
#endif

namespace capwindow {

DeviceEnumerator systemDeviceEnumerator()
{
    return [] {
        std::vector<DeviceSource> sources;
#ifdef RECORDER_HAVE_TEST_PATTERN
        sources.push_back({"test-pattern", [] { return makeTestPatternDriver(); }});
#endif
        return sources;
    };
}

std::shared_ptr<DeviceHub> DeviceHub::processHub()
{
    static std::shared_ptr<DeviceHub> hub = std::make_shared<DeviceHub>(systemDeviceEnumerator());
    return hub;
}

} // namespace capwindow
