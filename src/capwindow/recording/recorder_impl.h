#pragma once
// The recorder's pipeline: pushFrame hands each frame, with the slot it was given, to a
// fixed set of jobs; worker threads encode jobs (several at once for frame-parallel codecs);
// one writer thread stores the results in slot order, fills the slots no frame reached with
// empty chunks, checkpoints the file about once a second and finalises it at the end.
//
// Jobs and their output buffers are made once at start and reused, so the steady state
// allocates nothing per frame.
#include "capwindow/recording/avi_writer.h"
#include "capwindow/recording/encoder.h"
#include "capwindow/recording/recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace capwindow {

class RecorderImpl final : public Recorder {
public:
    RecorderImpl(const RecorderConfig& config, FinishedCallback onFinished, const AviVideoFormat& stream,
                 std::vector<std::unique_ptr<Encoder>> encoders);
    ~RecorderImpl() override;

    void pushFrame(const FramePtr& frame, const SlotPlace& place) override;
    void stop(StopReason reason) override;
    void wait() override;
    RecorderStats stats() const override;

private:
    struct Job {
        FramePtr frame;
        std::size_t frameBytes = 0; // counted in queuedBytes_ while the job holds the frame
        std::int64_t slot = 0;
        ByteBuffer out;
        EncodedFrame encoded;
        bool ok = false;
        bool done = false;
    };

    bool createFile();
    void workerLoop(Encoder* encoder);
    void writerLoop();
    void store(Job& job);
    bool writeSlot(const std::uint8_t* data, std::size_t size, bool keyFrame, bool lost);
    void writeSound(bool toTheEnd);
    void padTo(std::int64_t slotCount);
    void maybeCheckpoint();
    void checkDiskSpace();
    void endWithWriteFailure();
    void requestStopLocked(StopReason reason, bool keepQueued);
    void publishStats();

    const RecorderConfig config_;
    const FinishedCallback onFinished_;
    const AviVideoFormat stream_;
    std::unique_ptr<AviWriter> writer_; // made by the writer thread
    std::vector<std::unique_ptr<Encoder>> encoders_;
    // Slots of a recording that runs to its time limit, or 0 (its length, not its end: the
    // feed ends it).
    const std::int64_t limitSlots_;

    mutable std::mutex mutex_;
    std::condition_variable workCv_;   // workers: a job is pending, or the end
    std::condition_variable writeCv_;  // writer: the next job is done, or the end
    std::condition_variable doneCv_;   // wait(): the file is finalised
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<Job*> free_;
    std::vector<Job*> pending_;        // ring of jobs waiting for a worker
    std::size_t pendingHead_ = 0, pendingCount_ = 0;
    std::vector<Job*> inOrder_;        // in-flight jobs by order number modulo capacity
    std::uint64_t nextOrder_ = 0;      // order number of the next accepted frame
    std::uint64_t nextWrite_ = 0;      // order number the writer stores next
    std::uint64_t queuedBytes_ = 0;    // frame bytes held by jobs not yet stored
    std::int64_t lastSlot_ = -1;       // of the last frame given; it is queued or lost
    std::int64_t slotZeroUs_ = 0;      // where slot 0 begins, as the last frame's place says
    bool gridSettled_ = false;         // ... and whether it stays there
    bool stopping_ = false;
    bool keepQueued_ = true;           // on stop, store what is queued (not after a write failure)
    bool reasonSet_ = false;
    StopReason reason_ = StopReason::Requested;
    bool workersExit_ = false;
    bool finished_ = false;

    // Writer-thread state.
    std::int64_t slotsWritten_ = 0;
    std::int64_t slotsAtCheckpoint_ = 0;
    std::uint64_t bytesAtDiskCheck_ = 0;
    std::chrono::steady_clock::time_point lastCheckpoint_;
    bool nameReported_ = false;
    Error error_; // why no file could be made, or why the recording ended early
    std::optional<std::uint64_t> lastSequence_;

    std::atomic<std::uint32_t> framesWritten_{0};
    std::atomic<std::uint64_t> soundSamples_{0};
    std::atomic<std::uint64_t> fileBytes_{0};
    bool soundStarted_ = false;
    SoundFeed::Reader soundReader_ = 0;     // writer thread: this file's place in the sound
    std::int64_t soundT0Us_ = 0;            // writer thread: the first slot's time
    std::vector<std::int16_t> soundBuffer_; // writer thread
    std::atomic<std::uint32_t> framesDropped_{0};
    std::atomic<std::uint32_t> framesBehind_{0};
    std::atomic<bool> running_{true};
    std::atomic<std::int64_t> writeBusySinceUs_{0}; // see RecorderStats::writeBusySinceUs

    std::vector<std::thread> workers_;
    std::thread writerThread_;
};

} // namespace capwindow
