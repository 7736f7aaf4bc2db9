#pragma once
// What this window's recordings cost on disk: bytes per second of recorded time, measured on
// the files themselves (headers and indexes counted, once per file) over the last ten minutes
// of recordings made with the same codec, settings and picture. So the room left on the disk
// is told at the rate of the codec in use, from the first second of each new segment on, and
// not from the few seconds of one file (H.264's first key frame alone is many times the size
// of the frames after it).
#include "capwindow/media/media_types.h"
#include "capwindow/recording/compression.h"
#include "capwindow/recording/recorder.h"

#include <cstdint>
#include <deque>

namespace capwindow {

class RecordingRate {
public:
    // A recording starts with these settings: a change forgets what was measured before.
    void starting(const CompressionSettings& compression, const VideoFormat& input);
    // A recording ended with these counts.
    void finished(const RecorderStats& stats);
    // Bytes per second of recording: the ended recordings and the running one together;
    // 0 until a second has been recorded.
    std::uint32_t bytesPerSecond(const RecorderStats& running) const;

private:
    struct Done {
        std::uint64_t bytes;
        std::uint64_t ms;
    };
    static constexpr std::uint64_t kWindowMs = 10 * 60 * 1000;
    CompressionSettings compression_;
    VideoFormat input_;
    bool known_ = false;
    std::deque<Done> done_;
    std::uint64_t doneBytes_ = 0, doneMs_ = 0;
};

} // namespace capwindow
