#pragma once
// The capture window's log categories. Each is quiet below warnings unless switched on,
// e.g. QT_LOGGING_RULES="recorder.*=true". Warnings are kept for real faults (a lost
// device, a write error, a recording that could not start or ended on a fault), which a
// user running the program for days should find in the terminal or journal without
// asking for them. Never log per frame: summarise instead.
#include "capwindow/media/media_types.h"

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)  // recorder.device: device list, connect, disconnect, lost, back, format
Q_DECLARE_LOGGING_CATEGORY(lcCapture) // recorder.capture: recordings started, ended, refused
Q_DECLARE_LOGGING_CATEGORY(lcAvi)     // recorder.avi: write errors, RIFF part switches
Q_DECLARE_LOGGING_CATEGORY(lcV4l2)    // recorder.v4l2: open failures, damaged frames in summary
Q_DECLARE_LOGGING_CATEGORY(lcEncoder) // recorder.encoder: the H.264 encoder chosen (once), a hardware one that failed

namespace capwindow {

// "YUYV 640x480 15.00 fps"
QString describeFormat(const VideoFormat& format);

} // namespace capwindow
