#pragma once
// A capture driver: one source of video (a V4L2 device or the built-in test pattern).
//
// Threading: every method except the callbacks is called from one controlling thread
// (the UI thread, through the device hub). Between start() and stop() the driver
// delivers frames on a thread of its own through DriverCallbacks; stop() joins that
// thread, so no callback runs once stop() has returned. Callbacks must not block.
#include "capwindow/media/frame.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capwindow {

// A device is taken for lost after a second without a frame, or five frame periods where
// those are longer.
constexpr std::int64_t silenceLimitUs(std::uint32_t frameIntervalUs)
{
    return std::max<std::int64_t>(1000000, 5 * static_cast<std::int64_t>(frameIntervalUs));
}

// One pixel format and size that a driver offers, with the frame intervals it offers
// for it (empty: any interval the driver is asked for).
struct FormatOption {
    PixelFormat format = PixelFormat::YUYV;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> frameIntervalsUs;
    // The device's own format when the driver converts it into `format` (e.g. "UYVY",
    // "Bayer RGGB"), so people can tell; empty when the device sends `format` itself.
    std::string cameraFormat;
};

// A device control such as brightness. Menu controls list their items by index; an
// empty item name is an index the device skips.
struct ControlInfo {
    enum class Kind { Integer, Boolean, Menu };
    std::uint32_t id = 0;
    std::string name;
    Kind kind = Kind::Integer;
    std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0, value = 0;
    std::vector<std::string> menuItems;
};

struct InputInfo {
    int index = 0;
    std::string name;
};

struct DriverCallbacks {
    // A new frame. Called on the driver's thread.
    std::function<void(FramePtr frame)> onFrame;
    // The device went away (unplugged, no frame within five frame periods, I/O error).
    // Streaming has ended; called once, on the driver's thread.
    std::function<void(const std::string& reason)> onLost;
    // The lost device came back and frames flow again through onFrame (drivers that
    // reconnect by themselves). Called on the driver's thread; may be empty.
    std::function<void()> onRestored;
};

class Driver {
public:
    virtual ~Driver() = default;

    // A name for people, e.g. "USB Camera (/dev/video0)".
    virtual std::string name() const = 0;

    // Takes the device; false when it is busy or gone. close() gives it back (and stops
    // streaming first if needed).
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual std::vector<FormatOption> formats() const = 0;
    virtual VideoFormat format() const = 0;
    // Chooses the format for the next start(); the driver may adjust it to the nearest it
    // supports (format() then tells). False when nothing suitable exists.
    virtual bool setFormat(const VideoFormat& format) = 0;

    virtual std::vector<InputInfo> inputs() const { return {}; }
    virtual int input() const { return 0; }
    virtual bool setInput(int /*index*/) { return false; }

    virtual std::vector<ControlInfo> controls() const { return {}; }
    // Applies a control at once, also while streaming.
    virtual bool setControl(std::uint32_t /*id*/, std::int32_t /*value*/) { return false; }

    // Starts streaming with about `buffers` device buffers (at least 2).
    virtual bool start(DriverCallbacks callbacks, int buffers) = 0;
    virtual void stop() = 0;
    virtual bool isStreaming() const = 0;

    // Asks a device that compresses with key frames (H.264) for one as soon as it can, so
    // that a recording starting now need not wait a whole group of pictures. Devices that
    // cannot be asked ignore it.
    virtual void requestKeyFrame() {}

    // Frames the device delivered damaged and the driver skipped.
    virtual std::uint64_t corruptFrames() const { return 0; }

    // Where the device sits, in udev's ID_PATH form ("pci-0000:00:14.0-usb-0:2:1.0"), so that a
    // camera's own microphone can be found; empty when unknown.
    virtual std::string busPath() const { return {}; }
    // The device brings its own sound (the test pattern's tone).
    virtual bool hasOwnSound() const { return false; }
};

using DriverPtr = std::unique_ptr<Driver>;

} // namespace capwindow
