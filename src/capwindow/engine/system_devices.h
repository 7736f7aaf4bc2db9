#pragma once
// The driver list of the running program: every V4L2 capture device in device-number
// order (queried again when udev announces a video device, see V4l2NodeListing), the
// cameras PipeWire serves that V4L2 does not reach, then the built-in test pattern.
#include "capwindow/engine/device_hub.h"

namespace capwindow {

DeviceEnumerator systemDeviceEnumerator();

// Waits until the cameras PipeWire serves are listed (on the listing's own deadlines), for a
// caller that is not the window's and names a camera: the program started with --camera. The
// window itself waits a short while only and lists what it has.
void waitForCameraListings();

} // namespace capwindow
