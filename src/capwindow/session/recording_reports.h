#pragma once
// What the log and the program are told of a recording: its start and end lines, and the
// status by which the program learns how it ended.
#include "capwindow/recording/recorder.h"

#include <QString>

#include <string>

namespace capwindow {

// "recording started: file ..., codec ..., format, fps in the file[, limit]".
QString recordingStartLine(const RecorderConfig& config);

// One line per recording that ends: file, frames, drops, recorded time and why. Endings
// the user asked for (or the time limit) are info; faults are warnings.
void logRecordingEnd(const std::string& file, const RecorderResult& result);

// The capture status id of an ending: as asked (saved), or by itself and why.
int statusIdOfEnding(StopReason reason);

} // namespace capwindow
