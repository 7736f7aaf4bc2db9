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
#include "capwindow/drivers/driver.h"

#include <memory>
#include <string>

namespace capwindow {

// The device hub's key of a PipeWire camera.
inline std::string pipeWireDeviceKey(const std::string& nodeName) { return "pipewire:" + nodeName; }

std::unique_ptr<Driver> makePipeWireDriver(std::string nodeName, std::string description);

} // namespace capwindow
