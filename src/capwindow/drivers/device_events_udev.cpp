// The machine's udev behind DeviceEvents.
#include "capwindow/drivers/device_events.h"

#include "capwindow/media/log.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capwindow {
namespace {

// Sets up a udev monitor limited to video devices and turns what it receives into DeviceEvents.
// watchVideoDevices() builds the context, then the monitor, and gives both to UdevDeviceEvents; a
// step that fails returns null. The caller waits on fd(), then calls take() to drain the socket.
// UdevPtr drops each libudev reference, on early returns too.
struct UdevUnref {
    void operator()(udev* handle) const { udev_unref(handle); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// libudev's own test for a running udev daemon (its control socket): without one, a monitor
// of the "udev" group receives nothing.
bool udevRuns()
{
    return ::access("/run/udev/control", F_OK) == 0;
}

// A missing action, or another such as "change" or "bind", counts as Changed.
DeviceEvent::Kind kindOf(const char* action)
{
    if (action && std::strcmp(action, "add") == 0)
        return DeviceEvent::Kind::Added;
    if (action && std::strcmp(action, "remove") == 0)
        return DeviceEvent::Kind::Removed;
    return DeviceEvent::Kind::Changed;
}

class UdevDeviceEvents final : public DeviceEvents {
public:
    UdevDeviceEvents(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
        : context_(std::move(context)), monitor_(std::move(monitor))
    {
    }

    int fd() const override { return udev_monitor_get_fd(monitor_.get()); }

    // Appends to `events` without clearing it; what was read before an overflow stays there when
    // this returns false.
    bool take(std::vector<DeviceEvent>& events) override
    {
        // The monitor's socket does not block: receiving ends with EAGAIN when it is empty.
        for (;;) {
            // Cleared so that an ENOBUFS left by an earlier call is not taken for an overflow now.
            errno = 0;
            UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
            if (!device)
                return errno != ENOBUFS;
            // The string belongs to the device, so it is copied into the event before this turn's
            // UdevPtr releases it.
            const char* node = udev_device_get_devnode(device.get());
            events.push_back({kindOf(udev_device_get_action(device.get())), node ? node : ""});
        }
    }

private:
    // Declared before the monitor, so destroyed after it.
    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
};

} // namespace

std::unique_ptr<DeviceEvents> watchVideoDevices()
{
    if (!udevRuns())
        return nullptr;
    UdevPtr<udev> context(udev_new());
    if (!context)
        return nullptr;
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    // The filter goes in before receiving starts, so other subsystems' events are not queued; the
    // null devtype matches any.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
        qCWarning(lcV4l2) << "udev does not announce video devices to us; looking for them every half second";
        return nullptr;
    }
    return std::make_unique<UdevDeviceEvents>(std::move(context), std::move(monitor));
}

} // namespace capwindow
