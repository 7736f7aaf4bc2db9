#pragma once
// The driver list of the running program: every V4L2 capture device in device-number
// order, then the built-in test pattern.
#include "capwindow/engine/device_hub.h"

namespace capwindow {

DeviceEnumerator systemDeviceEnumerator();

} // namespace capwindow
