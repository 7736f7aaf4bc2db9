#pragma once
// Whether a recording could go into a file: the checks behind capFileSetCaptureFile, and how
// a refusal is put to the user.
#include <string>

namespace capwindow {

// Not an errno: something other than a regular file (a FIFO, a device, a socket) has the name.
constexpr int kNotRegularFile = -1;

// 0 when a recording could be made at `path` (absolute): its folder exists and is writable,
// and the name is free or a writable regular file. Otherwise why not: ENOENT (no such
// folder), ENOTDIR (the folder is not one), EACCES (folder or file not writable), EISDIR (the
// name is a folder's), EINVAL (no file name), ENAMETOOLONG, or kNotRegularFile. Only looks:
// nothing is opened, created or written.
int captureFileProblem(const std::string& path);

// The path made absolute against the current folder (unchanged when already absolute).
std::string absoluteCapturePath(const std::string& path);

bool regularFileExists(const std::string& path);

// The reason in words for the user (Traditional Chinese, UTF-8), naming the file or folder:
// `problem` is what captureFileProblem() or the making of the file gave (an errno; ENOSPC
// stands for a disk below the reserve).
std::string fileProblemText(const std::string& path, int problem);

} // namespace capwindow
