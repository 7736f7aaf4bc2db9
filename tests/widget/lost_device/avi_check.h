#pragma once
// What two independent readers make of a recorded file: ffprobe's verdict and its streams'
// lengths, and the frame numbers ffmpeg decodes from it (frames as stored, no timing fill-in).
#include <string>
#include <vector>

namespace lostdevice {

struct FileReading {
    std::string path;
    bool probed = false;       // ffprobe ran and finished with 0
    std::string probeErrors;   // what ffprobe said at -v error (nothing for a sound file)
    int probedFrames = -1;     // frames ffprobe counted by reading them
    bool decoded = false;      // ffmpeg decoded every frame and finished with 0
    std::string decodeErrors;  // what ffmpeg said at -v error
    std::vector<long> numbers; // the number each frame carries, -1 where it does not read
    double pictureSeconds = -1; // ffprobe's length of the video stream
    double soundSeconds = -1;   // and of the sound stream; -1 when the file has none
};

FileReading readRecording(const std::string& path);
// The same for several files, their readers all running at once.
std::vector<FileReading> readRecordings(const std::vector<std::string>& paths);

// A line for a failure message: the file's name and its numbers.
std::string describe(const FileReading& reading);

} // namespace lostdevice
