#pragma once
// Every recording the capture window starts through the real recorder: its file, when it
// started, and when (and why) the recorder reported the file complete and closed.
#include "capwindow/recording/recorder.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lostdevice {

struct JournalEntry {
    std::string path;
    std::int64_t startedUs = 0;
    bool startFailed = false;
    std::optional<std::int64_t> finishedUs; // steady clock, when the file was closed
    std::optional<capwindow::RecorderResult> result;
};

class RecordingJournal {
public:
    // The real recorder, noting its start and its end here.
    std::unique_ptr<capwindow::Recorder> startRecorder(const capwindow::RecorderConfig& config,
                                                       capwindow::Recorder::FinishedCallback finished,
                                                       capwindow::Error* error);

    std::vector<JournalEntry> entries() const;
    std::size_t started() const;  // recorders that started
    std::size_t finished() const; // of those, the ones whose file is closed

private:
    mutable std::mutex mutex_;
    std::vector<JournalEntry> entries_;
};

} // namespace lostdevice
