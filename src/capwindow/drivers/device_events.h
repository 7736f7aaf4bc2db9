#pragma once
// Video devices coming and going, as udev announces them (the "video4linux" subsystem), so that
// a camera plugged in is listed, and a lost one taken up again, as soon as it is there rather
// than at the next look of a poll.
//
// udev's announcements are for the machine's udev daemon to make: where none runs (a container,
// an early boot) libudev would hand out a monitor that never hears anything, so no watch is made
// there and the callers poll instead.
#include <memory>
#include <string>
#include <vector>

namespace capwindow {

struct DeviceEvent {
    enum class Kind { Added, Removed, Changed };
    Kind kind = Kind::Changed;
    std::string node; // "/dev/video2"; empty when udev named none
};

class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;
    // Readable (POLLIN) while announcements wait to be taken.
    virtual int fd() const = 0;
    // The announcements waiting now, without blocking. False when some may have been lost
    // (the socket's buffer overflowed): the caller must then look at every device again.
    virtual bool take(std::vector<DeviceEvent>& events) = 0;
};

// A watch on the machine's video devices; null where udev does not run or the watch cannot
// be made.
std::unique_ptr<DeviceEvents> watchVideoDevices();

} // namespace capwindow
