#pragma once
// A recorder for tests: keeps the sequence numbers and slots of the frames pushed to it, ends on
// stop() on a thread of its own (as a real recorder finishes its file), and reports once.
// failToCreate() ends it as a real recorder ends one whose file could not be made.
#include "capwindow/recording/recorder.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace teststub {

using namespace capwindow;

class FakeRecorder : public Recorder {
public:
    FakeRecorder(RecorderConfig recorderConfig, FinishedCallback onFinished)
        : config(std::move(recorderConfig)), onFinished_(std::move(onFinished))
    {
    }
    ~FakeRecorder() override
    {
        stop(StopReason::Destroyed);
        wait();
    }

    void pushFrame(const FramePtr& frame, const SlotPlace& place) override
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        sequences_.push_back(frame->sequence);
        slots_.push_back(place.slot);
        timestamps_.push_back(frame->timestampUs);
        ++written_;
    }
    void stop(StopReason reason) override
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        reason_ = reason;
        finisher_ = std::thread([this] {
            RecorderResult result;
            std::optional<int> notCreated;
            {
                std::lock_guard inner(mutex_);
                result.reason = reason_;
                notCreated = notCreated_;
            }
            result.stats = stats();
            result.file = config.path;
            if (notCreated) {
                result.created = false;
                result.error = Error::fromErrno(*notCreated);
                result.file.clear();
            }
            if (onFinished_)
                onFinished_(result);
        });
    }
    // Ends as a recording whose file could not be made, for this errno.
    void failToCreate(int errorNumber)
    {
        {
            std::lock_guard lock(mutex_);
            notCreated_ = errorNumber;
        }
        stop(errorNumber == ENOSPC ? StopReason::DiskFull : StopReason::WriteError);
    }
    void wait() override
    {
        std::thread finisher;
        {
            std::lock_guard lock(mutex_);
            finisher.swap(finisher_);
        }
        if (finisher.joinable())
            finisher.join();
    }
    RecorderStats stats() const override
    {
        RecorderStats s;
        s.framesWritten = written_;
        s.running = !stopped();
        return s;
    }

    bool stopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    StopReason reason() const
    {
        std::lock_guard lock(mutex_);
        return reason_;
    }
    std::vector<std::uint64_t> sequences() const
    {
        std::lock_guard lock(mutex_);
        return sequences_;
    }
    std::vector<std::int64_t> slotsGiven() const
    {
        std::lock_guard lock(mutex_);
        return slots_;
    }
    std::vector<std::int64_t> timestamps() const
    {
        std::lock_guard lock(mutex_);
        return timestamps_;
    }

    const RecorderConfig config;

private:
    FinishedCallback onFinished_;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    StopReason reason_ = StopReason::Requested;
    std::optional<int> notCreated_;
    std::vector<std::uint64_t> sequences_;
    std::vector<std::int64_t> slots_;
    std::vector<std::int64_t> timestamps_;
    std::atomic<std::uint32_t> written_{0};
    std::thread finisher_;
};

// Hands a shared FakeRecorder to an owner that wants a unique Recorder, so that a test
// can look at the recording after its window has let go of it.
class SharedRecorder : public Recorder {
public:
    explicit SharedRecorder(std::shared_ptr<FakeRecorder> recorder) : recorder_(std::move(recorder)) {}
    ~SharedRecorder() override
    {
        recorder_->stop(StopReason::Destroyed);
        recorder_->wait();
    }
    void pushFrame(const FramePtr& frame, const SlotPlace& place) override { recorder_->pushFrame(frame, place); }
    void stop(StopReason reason) override { recorder_->stop(reason); }
    void wait() override { recorder_->wait(); }
    RecorderStats stats() const override { return recorder_->stats(); }

private:
    std::shared_ptr<FakeRecorder> recorder_;
};

} // namespace teststub
