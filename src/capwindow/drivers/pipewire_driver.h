#pragma once
// A camera reached through PipeWire (libcamera cameras, and cameras the desktop shares
// between programs): one Video/Source node, streamed with a pw_stream.
//
// Frames come on PipeWire's thread loop of this driver. Each is stamped with the buffer's
// own time and sequence number where the node gives them (its header metadata), so a frame
// the node dropped leaves a gap in the recording's slots. When the node goes away, or sends
// nothing for five frame periods (a second at least), the driver reports the loss once; it
// connects again as soon as a node of the same name is back, and the first frame after a
// loss comes with onRestored.
//
// The controlling thread never waits for the server: open() takes the camera's formats from a
// listing made on a thread of its own (waited for a short while only), and start() leaves the
// connection to the loop's thread, so a server that is stopped or hung costs the window nothing
// more than that wait; its camera is reported lost and streams when the server answers again.
#include "capwindow/drivers/driver.h"
#include "capwindow/drivers/pipewire_scan.h"

#include <functional>
#include <memory>
#include <string>

namespace capwindow {

// The device hub's key of a PipeWire camera.
inline std::string pipeWireDeviceKey(const std::string& nodeName) { return "pipewire:" + nodeName; }

// How the driver learns whether its node is there and what it offers when it opens: a listing
// that never holds the caller much longer than kPipeWireListingWait (the program's shared one,
// see engine/system_devices.cpp). Empty: a listing of the driver's own.
using PipeWireLister = std::function<PipeWireScan()>;

std::unique_ptr<Driver> makePipeWireDriver(std::string nodeName, std::string description, PipeWireLister lister = {});

} // namespace capwindow
