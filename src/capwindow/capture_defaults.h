#pragma once
// The recording parameters of a new capture window, and the limits within which the
// window uses the values a caller sets (the record itself keeps them as sent).
#include "capture/capture_records.h"

#include <cstdint>

namespace capwindow {

capture::CAPTUREPARMS defaultCaptureSetup();

constexpr int kDefaultPreviewRateMs = 67;

// The frame period a recording uses: 0 falls back to 15 frames per second; the rest is
// held between 1 ms and one minute.
std::uint32_t usableFramePeriodUs(const capture::CAPTUREPARMS& setup);
// Device buffers to ask for: 2 to 32.
int usableDeviceBuffers(const capture::CAPTUREPARMS& setup);
// Frames the recorder's queue may hold: 2 to 1000.
std::uint32_t usableQueueFrames(const capture::CAPTUREPARMS& setup);

} // namespace capwindow
