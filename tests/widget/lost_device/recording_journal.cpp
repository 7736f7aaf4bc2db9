#include "recording_journal.h"

#include <memory>

namespace lostdevice {

std::unique_ptr<capwindow::Recorder> RecordingJournal::startRecorder(const capwindow::RecorderConfig& config,
                                                                     capwindow::Recorder::FinishedCallback finished,
                                                                     capwindow::Error* error)
{
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        index = entries_.size();
        entries_.push_back({config.path, capwindow::steadyNowUs(), false, std::nullopt, std::nullopt});
    }
    // Noted only after the window's own callback has run, so that a test which sees the
    // recording finished also sees what the window did at its end (an empty file removed).
    auto noted = [this, index, finished = std::move(finished)](const capwindow::RecorderResult& result) {
        RecordingJournal* journal = this;
        const std::size_t at = index;
        const capwindow::RecorderResult kept = result;
        finished(result); // may destroy the recorder, and this lambda with it
        std::lock_guard lock(journal->mutex_);
        journal->entries_[at].finishedUs = capwindow::steadyNowUs();
        journal->entries_[at].result = kept;
    };
    std::unique_ptr<capwindow::Recorder> recorder = capwindow::Recorder::start(config, std::move(noted), error);
    if (!recorder) {
        std::lock_guard lock(mutex_);
        entries_[index].startFailed = true;
    }
    return recorder;
}

std::vector<JournalEntry> RecordingJournal::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::size_t RecordingJournal::started() const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const JournalEntry& entry : entries_)
        count += entry.startFailed ? 0 : 1;
    return count;
}

std::size_t RecordingJournal::finished() const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const JournalEntry& entry : entries_)
        count += entry.finishedUs ? 1 : 0;
    return count;
}

} // namespace lostdevice
