#pragma once
// Whether a recording could go into a file: the checks behind capFileSetCaptureFile.
#include <string>

namespace capwindow {

// True when `path` names a regular file that can be written, or a file that can be
// created: its folder exists and is writable, and the name is not a folder's. Nothing is
// created or written.
bool captureFileUsable(const std::string& path);

// The path made absolute against the current folder (unchanged when already absolute).
std::string absoluteCapturePath(const std::string& path);

bool regularFileExists(const std::string& path);

} // namespace capwindow
