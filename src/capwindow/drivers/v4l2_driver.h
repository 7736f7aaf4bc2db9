#pragma once
// A camera or capture card through V4L2: single-planar capture with memory-mapped
// streaming.
//
// Frames are copied out of the device's buffers into pooled frames with tightly packed
// rows, so a buffer goes back to the device at once. A frame that arrives damaged is
// counted and skipped. When the device goes away (an I/O error, or no frame within
// five frame periods and at least a second) the stream is torn down and onLost runs;
// the capture thread then looks for the same device each time udev announces a video
// device (every half second where udev does not run, see device_events.h) and, when it is
// back, restarts it with the same format, input, controls and buffers, calls onRestored
// and delivers frames again. isOpen() stays true meanwhile; isStreaming() is false
// while the device is away.
#include "capwindow/drivers/driver.h"
#include "capwindow/drivers/v4l2_io.h"

#include <memory>
#include <string>

namespace capwindow {

std::unique_ptr<Driver> makeV4l2Driver(std::shared_ptr<V4l2Io> io, std::string devicePath);

} // namespace capwindow
