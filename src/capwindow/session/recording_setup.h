#pragma once
// A recording asked for through the capture messages, and what the recorder and the feed are
// given for it: the setup's rate, queue, time limit, sound and abort keys, the device's format
// and the chosen compression.
#include "capture/capture_records.h"
#include "capwindow/engine/recording_feed.h"
#include "capwindow/recording/recorder.h"
#include "capwindow/session/abort_watch.h"

#include <cstddef>
#include <memory>
#include <string>

namespace capwindow {

struct RecordingRequest {
    std::string path;
    bool replaceExisting = false; // the user agreed to replace a file of that name
    capture::CAPTUREPARMS setup{};
    std::optional<capture::SegmentMark> segmentMark; // a monitoring segment's, for its header
};

// The recorder's configuration, without its callbacks. `sound` is recorded only when the
// setup asks for sound; `handOverRoom` is the queue room the frames carried over from the
// previous recording need (RecordingFeed::handOverQueueRoom).
RecorderConfig recorderConfigFor(const RecordingRequest& request, const VideoFormat& input,
                                 const CompressionSettings& compression, std::shared_ptr<SoundFeed> sound,
                                 std::size_t handOverRoom);

AbortSettings abortSettingsFor(const capture::CAPTUREPARMS& setup);

} // namespace capwindow
