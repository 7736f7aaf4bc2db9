#pragma once
// The device hub: the process-wide list of capture drivers and their shared streams.
//
// Threading contract:
// - DeviceHub, DeviceConnection and everything they do to a Driver run on the UI thread.
// - FrameSink::onFrame / onLost run on the driver's thread. A sink is never called after
//   removeStreamUser() (or the connection's destruction) has returned.
//
// Each device has exactly one Driver object for the whole run, made the first time a
// window connects to it, so format, rate, compression and source choices stay with the device.
// Any number of windows may be connected to one device; they share its stream. The device
// streams while at least one of them uses the stream (previews or records).
#include "capwindow/drivers/driver.h"
#include "capwindow/media/frame.h"
#include "capwindow/recording/compression.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capwindow {

// One entry of the driver list.
struct DeviceSource {
    std::string key;                  // stable identity: the device path, or "test-pattern"
    std::function<DriverPtr()> make;  // called once per run, on first connect
    std::string name;                 // for people; the key when empty
};

// A device as the format dialog offers it for choosing.
struct DeviceEntry {
    std::string key;
    std::string name;
};

// Lists the devices present now, in driver-index order.
using DeviceEnumerator = std::function<std::vector<DeviceSource>()>;

// A consumer of a device's frames.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void onFrame(const FramePtr& frame) = 0;       // driver thread; must not block
    virtual void onLost(const std::string& reason) = 0;    // driver thread
    // The stream is about to stop for a format change (UI thread): a recording must end.
    virtual void formatChanging() {}
};

struct StreamRequest {
    std::uint32_t frameIntervalUs = 66667; // asked of the driver when the stream starts
    int buffers = 10;
};

class SharedDevice;

// A window's hold on a device. Destroying it removes the window's stream use and, when
// it was the last connection, stops and closes the driver.
class DeviceConnection {
public:
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    Driver& driver() const;
    const std::string& key() const;
    // The device's current format, cheap to read (kept up to date by the hub).
    const VideoFormat& format() const;

    // Starts using the stream (starting the device if nobody streams yet). False when
    // the device would not start. Idempotent for the same sink.
    bool addStreamUser(const std::shared_ptr<FrameSink>& sink, const StreamRequest& request);
    void removeStreamUser();
    bool usesStream() const { return sink_ != nullptr; }
    // The device streams: started and not lost.
    bool deviceStreaming() const;
    int streamBuffers() const;

    // Tells every stream user (FrameSink::formatChanging), stops the stream if it runs,
    // applies the format and restarts the stream for its users. False when the driver
    // refused the format (the stream then runs on in the old one).
    bool changeFormat(const VideoFormat& format);

    // Asks the stream for another frame interval when this window is its only user
    // (restarting it); otherwise the stream keeps its rate.
    void askInterval(std::uint32_t intervalUs);

    CompressionSettings compression() const;
    void setCompression(const CompressionSettings& settings);

    // The frame interval last chosen for this device in this run (in the format dialog or
    // the capture settings), 0 while none was: a window made for the device later starts
    // with it.
    std::uint32_t chosenIntervalUs() const;
    void chooseInterval(std::uint32_t intervalUs);

private:
    friend class DeviceHub;
    explicit DeviceConnection(std::shared_ptr<SharedDevice> device);
    std::shared_ptr<SharedDevice> device_;
    std::shared_ptr<FrameSink> sink_;
};

class DeviceHub {
public:
    explicit DeviceHub(DeviceEnumerator enumerate);
    ~DeviceHub();
    DeviceHub(const DeviceHub&) = delete;
    DeviceHub& operator=(const DeviceHub&) = delete;

    // Enumerates the devices and connects to the one at `index`. Null when there is no
    // such index or the device cannot be opened (busy, gone). Index 0 is the chosen
    // device while it is present; the others follow in list order.
    std::unique_ptr<DeviceConnection> connect(std::size_t index);

    // The devices present now, in list order (not moved by the choice), for choosing.
    std::vector<DeviceEntry> devices() const;
    // Makes the device with this key driver 0 for the rest of the run (while it is present;
    // the first device of the list stands in while it is away).
    void choose(const std::string& key) { chosen_ = key; }
    // The key of the device that index 0 reaches now ("" when there is none).
    std::string firstKey() const;
    // What a device's recordings use until its compression dialog changes it (the command
    // line's codec); devices opened before keep theirs.
    void setStartingCompression(const CompressionSettings& settings) { startingCompression_ = settings; }

    // Number of connections held on a device now (0 when it was never connected).
    int connectionCount(const std::string& key) const;
    bool isStreaming(const std::string& key) const; // started and not lost

    // The hub of the running program: V4L2 devices, then the test pattern.
    static std::shared_ptr<DeviceHub> processHub();

private:
    std::vector<DeviceSource> orderedSources() const;

    DeviceEnumerator enumerate_;
    std::string chosen_;
    CompressionSettings startingCompression_;
    std::map<std::string, std::shared_ptr<SharedDevice>> devices_;
};

} // namespace capwindow
