#include "capwindow/recording/recorder_impl.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <utility>

namespace capwindow {
namespace {

constexpr auto kCheckpointInterval = std::chrono::seconds(1);
// How long after its time the last slot's sound may come at the end of a recording before the
// input counts as stalled and silence stands in for it. The next recording of a chain starts
// when this one is finished, and its frames are held for it meanwhile (RecordingFeed holds
// them up to three seconds after the boundary): the wait stays well within that.
constexpr std::int64_t kSoundLateLimitUs = 1'000'000;

} // namespace

RecorderImpl::RecorderImpl(const RecorderConfig& config, FinishedCallback onFinished,
                           const AviVideoFormat& stream, std::vector<std::unique_ptr<Encoder>> encoders)
    : config_(config), onFinished_(std::move(onFinished)), stream_(stream),
      encoders_(std::move(encoders)), limitSlots_(std::int64_t(timeLimitSlots(config).value_or(0)))
{
    const std::size_t capacity = std::max<std::uint32_t>(config_.queueFrames, 2);
    jobs_.reserve(capacity);
    for (std::size_t i = 0; i < capacity; ++i) {
        jobs_.push_back(std::make_unique<Job>());
        free_.push_back(jobs_.back().get());
    }
    pending_.assign(capacity, nullptr);
    inOrder_.assign(capacity, nullptr);
    lastCheckpoint_ = std::chrono::steady_clock::now();
    for (auto& encoder : encoders_)
        workers_.emplace_back([this, e = encoder.get()] { workerLoop(e); });
    writerThread_ = std::thread([this] { writerLoop(); });
}

RecorderImpl::~RecorderImpl()
{
    stop(StopReason::Destroyed);
    if (writerThread_.joinable()) {
        if (writerThread_.get_id() == std::this_thread::get_id())
            writerThread_.detach(); // destroyed from onFinished: the writer touches nothing after it
        else
            writerThread_.join();
    }
}

void RecorderImpl::pushFrame(const FramePtr& frame, const SlotPlace& place)
{
    if (!frame)
        return;
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    if (place.slot <= lastSlot_)
        return; // the slots are the caller's; one given twice would shift the file's time
    const std::int64_t slot = place.slot;
    lastSlot_ = slot;
    slotZeroUs_ = place.slotZeroUs;
    gridSettled_ = place.gridSettled;
    const std::size_t frameBytes = frame->data.size();
    const bool overBytes = nextOrder_ - nextWrite_ >= 2 && queuedBytes_ + frameBytes > config_.queueBytes;
    if (free_.empty() || overBytes) {
        framesBehind_.fetch_add(1, std::memory_order_relaxed);
        return; // queue full: the slot stays empty and is counted when the writer reaches it
    }
    Job* job = free_.back();
    free_.pop_back();
    job->frame = frame;
    job->frameBytes = frameBytes;
    queuedBytes_ += frameBytes;
    job->slot = slot;
    job->done = false;
    job->ok = false;
    inOrder_[nextOrder_ % inOrder_.size()] = job;
    ++nextOrder_;
    pending_[(pendingHead_ + pendingCount_) % pending_.size()] = job;
    ++pendingCount_;
    workCv_.notify_one();
}

void RecorderImpl::stop(StopReason reason)
{
    std::lock_guard lock(mutex_);
    const bool keep = reason != StopReason::DiskFull && reason != StopReason::WriteError &&
                      reason != StopReason::FileSizeLimit;
    requestStopLocked(reason, keep);
}

void RecorderImpl::requestStopLocked(StopReason reason, bool keepQueued)
{
    if (!reasonSet_) {
        reasonSet_ = true;
        reason_ = reason;
    }
    if (!keepQueued)
        keepQueued_ = false;
    stopping_ = true;
    workCv_.notify_all();
    writeCv_.notify_all();
}

void RecorderImpl::wait()
{
    std::unique_lock lock(mutex_);
    doneCv_.wait(lock, [this] { return finished_; });
}

RecorderStats RecorderImpl::stats() const
{
    RecorderStats s;
    s.framesWritten = framesWritten_.load(std::memory_order_relaxed);
    s.framesDropped = framesDropped_.load(std::memory_order_relaxed);
    s.framesBehind = framesBehind_.load(std::memory_order_relaxed);
    s.soundSamples = soundSamples_.load(std::memory_order_relaxed);
    s.fileBytes = fileBytes_.load(std::memory_order_relaxed);
    s.elapsedMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.framesWritten) * config_.microSecPerFrame / 1000);
    s.running = running_.load(std::memory_order_relaxed);
    s.writeBusySinceUs = writeBusySinceUs_.load(std::memory_order_relaxed);
    return s;
}

void RecorderImpl::workerLoop(Encoder* encoder)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        workCv_.wait(lock, [this] { return pendingCount_ > 0 || workersExit_; });
        if (pendingCount_ == 0)
            return;
        Job* job = pending_[pendingHead_];
        pendingHead_ = (pendingHead_ + 1) % pending_.size();
        --pendingCount_;
        const bool encode = keepQueued_;
        lock.unlock();
        job->ok = encode && encoder->encode(*job->frame, job->out, job->encoded);
        lock.lock();
        job->done = true;
        writeCv_.notify_one();
    }
}

// Makes the file, on the writer thread. A disk already below the reserve refuses: otherwise
// back-to-back recordings would go on starting while the disk stays full.
bool RecorderImpl::createFile()
{
    AviWriterOptions options;
    options.replaceTarget = config_.replaceExisting;
    options.segmentMark = config_.segmentMark;
    if (config_.sound)
        options.audio = {config_.sound->format().sampleRate, config_.sound->format().channels};
    writer_ = AviWriter::create(config_.path, stream_, options, &error_);
    if (writer_) {
        const auto freeBytes = writer_->freeDiskBytes();
        if (!freeBytes || *freeBytes >= config_.diskReserveBytes) {
            if (config_.onFileCreated)
                config_.onFileCreated();
            return true;
        }
        writer_.reset(); // nameless: nothing is left behind
        error_ = {ENOSPC, "free disk space is below the reserve"};
    }
    if (!error_.code)
        error_.code = EIO;
    std::lock_guard lock(mutex_);
    requestStopLocked(StopReason::WriteError, false);
    // A recording that was never made ends for that reason, whatever stop came first.
    reason_ = error_.code == ENOSPC ? StopReason::DiskFull : StopReason::WriteError;
    return false;
}

namespace {

// Marks the writer thread's disk work for the stall watch: from here to the end of the scope.
class WriteBusy {
public:
    explicit WriteBusy(std::atomic<std::int64_t>& since) : since_(since) { since_.store(steadyNowUs(), std::memory_order_relaxed); }
    ~WriteBusy() { since_.store(0, std::memory_order_relaxed); }
    WriteBusy(const WriteBusy&) = delete;
    WriteBusy& operator=(const WriteBusy&) = delete;

private:
    std::atomic<std::int64_t>& since_;
};

} // namespace

void RecorderImpl::writerLoop()
{
    const bool created = [this] {
        const WriteBusy busy(writeBusySinceUs_);
        return createFile();
    }();
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] {
            if (nextWrite_ < nextOrder_ && inOrder_[nextWrite_ % inOrder_.size()]->done)
                return true;
            return stopping_ && (nextWrite_ == nextOrder_ || !keepQueued_);
        };
        writeCv_.wait(lock, ready);
        if (nextWrite_ < nextOrder_ && inOrder_[nextWrite_ % inOrder_.size()]->done) {
            Job* job = inOrder_[nextWrite_ % inOrder_.size()];
            const bool store = keepQueued_;
            lock.unlock();
            if (store) {
                const WriteBusy busy(writeBusySinceUs_);
                this->store(*job);
            }
            FramePtr release = std::move(job->frame); // back to the driver's pool, outside the lock
            release.reset();
            lock.lock();
            ++nextWrite_;
            queuedBytes_ -= std::exchange(job->frameBytes, 0);
            free_.push_back(job);
            continue;
        }
        if (stopping_ && (nextWrite_ == nextOrder_ || !keepQueued_))
            break;
    }
    // Wait for the workers to hand back what they hold, then let them go.
    writeCv_.wait(lock, [this] {
        for (std::uint64_t o = nextWrite_; o < nextOrder_; ++o)
            if (!inOrder_[o % inOrder_.size()]->done)
                return false;
        return pendingCount_ == 0;
    });
    for (std::uint64_t o = nextWrite_; o < nextOrder_; ++o) {
        inOrder_[o % inOrder_.size()]->frame.reset();
        queuedBytes_ -= std::exchange(inOrder_[o % inOrder_.size()]->frameBytes, 0);
    }
    nextWrite_ = nextOrder_;
    const StopReason reason = reason_;
    const bool keep = keepQueued_;
    const std::int64_t lastSlot = lastSlot_;
    workersExit_ = true;
    workCv_.notify_all();
    lock.unlock();
    for (auto& worker : workers_)
        worker.join();

    std::string file;
    bool named = true;
    if (writer_) {
        const WriteBusy busy(writeBusySinceUs_);
        if (keep && !writer_->failed()) {
            // Slots after the last stored frame whose frames were lost still count, and a
            // recording ended by its time limit lasts exactly that long.
            padTo(reason == StopReason::TimeLimit && limitSlots_ ? limitSlots_ : lastSlot + 1);
        }
        writeSound(true); // as long as the picture, silence where sound did not come
        if (!writer_->finish() && !error_)
            error_ = writer_->error();
        file = writer_->publishedPath();
        if (const Error e = writer_->publishError(); e && file.empty()) {
            // Frames were recorded but no name could be given: said like a file never made.
            named = false;
            error_.code = e.code;
        }
        writer_.reset();
    }
    publishStats();

    RecorderResult result;
    result.reason = reason;
    result.error = error_;
    result.created = created && named;
    result.file = file;
    result.lastSequence = lastSequence_;
    result.stats = stats();
    result.stats.running = false;
    running_.store(false);
    const FinishedCallback callback = onFinished_;
    {
        std::lock_guard doneLock(mutex_);
        finished_ = true;
    }
    doneCv_.notify_all();
    if (callback)
        callback(result); // last: the callback may destroy the recorder
}

void RecorderImpl::store(Job& job)
{
    padTo(job.slot);
    if (writer_->failed())
        return;
    const bool lost = !job.ok;
    if (!writeSlot(lost ? nullptr : job.encoded.data, lost ? 0 : job.encoded.size, job.encoded.keyFrame, lost))
        return;
    if (!lost)
        lastSequence_ = job.frame->sequence;
    // Large fast frames can eat the reserve between checkpoints: look at the disk again
    // whenever a quarter of the reserve has been written since the last look.
    if (writer_->bytesWritten() - bytesAtDiskCheck_ >= config_.diskReserveBytes / 4)
        checkDiskSpace();
    maybeCheckpoint();
}

void RecorderImpl::padTo(std::int64_t slotCount)
{
    while (slotsWritten_ < slotCount && !writer_->failed())
        writeSlot(nullptr, 0, false, true);
}

bool RecorderImpl::writeSlot(const std::uint8_t* data, std::size_t size, bool keyFrame, bool lost)
{
    if (!writer_->writeFrame(data, size, keyFrame)) {
        endWithWriteFailure();
        return false;
    }
    ++slotsWritten_;
    writeSound(false);
    if (lost)
        framesDropped_.fetch_add(1, std::memory_order_relaxed);
    publishStats();
    return true;
}

// The sound of the slots written so far: slot k spans t0 + k to t0 + k + 1 periods, so the sound
// captured with a frame plays as the frame appears (players show frame k from k periods on).
// Sound still on its way is written with a later slot. At the end the file waits for its last
// slot's sound (a busy machine hands it over late), unless the input is gone or stalled, and
// only then writes silence for what did not come.
void RecorderImpl::writeSound(bool toTheEnd)
{
    if (!config_.sound || !writer_ || slotsWritten_ == 0)
        return;
    if (writer_->failed()) {
        if (toTheEnd && soundStarted_)
            config_.sound->close(soundReader_);
        return;
    }
    const std::int64_t period = std::max<std::uint32_t>(config_.microSecPerFrame, 1);
    if (!soundStarted_) {
        // The sound starts where slot 0 begins once the grid has settled (a first frame
        // stamped late would start it late for the whole file); till then it waits in the feed.
        {
            std::lock_guard lock(mutex_);
            if (!gridSettled_ && !toTheEnd)
                return;
            soundT0Us_ = slotZeroUs_;
        }
        soundStarted_ = true;
        // The next recording of a chain goes on where the last one's sound ends, and one that
        // runs to its time limit says at once where its own will end.
        soundReader_ = config_.sound->open(soundT0Us_, period);
        if (limitSlots_)
            config_.sound->endAt(soundReader_, soundT0Us_ + limitSlots_ * period);
    }
    soundBuffer_.clear();
    const std::int64_t until = soundT0Us_ + slotsWritten_ * period;
    if (toTheEnd) {
        config_.sound->endAt(soundReader_, until);
        config_.sound->waitFor(until, until + kSoundLateLimitUs);
    }
    const std::size_t frames = config_.sound->take(soundReader_, until, soundBuffer_, toTheEnd);
    if (toTheEnd)
        config_.sound->close(soundReader_);
    if (frames == 0)
        return;
    static_assert(std::endian::native == std::endian::little, "the file's PCM is little-endian");
    if (!writer_->writeAudio(reinterpret_cast<const std::uint8_t*>(soundBuffer_.data()), soundBuffer_.size() * 2)) {
        endWithWriteFailure();
        return;
    }
    soundSamples_.fetch_add(frames, std::memory_order_relaxed);
}

void RecorderImpl::maybeCheckpoint()
{
    // Every second of wall-clock time, and every second of recorded time when frames come
    // faster than real time: either way a crash loses at most about a second. The first frame
    // is indexed at once, so a file cut off in its first second still plays what it holds
    // (a file without a frame does not decode at all).
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t slotsPerSecond = std::max<std::int64_t>(1, 1000000 / std::max<std::uint32_t>(config_.microSecPerFrame, 1));
    const bool firstFrame = slotsAtCheckpoint_ == 0;
    if (!firstFrame && now - lastCheckpoint_ < kCheckpointInterval && slotsWritten_ - slotsAtCheckpoint_ < slotsPerSecond)
        return;
    lastCheckpoint_ = now;
    slotsAtCheckpoint_ = slotsWritten_;
    if (!writer_->checkpoint()) {
        endWithWriteFailure();
        return;
    }
    if (!nameReported_ && writer_->publishedPath().size() > 0) {
        nameReported_ = true;
        if (config_.onFileNamed)
            config_.onFileNamed(writer_->publishedPath());
    }
    checkDiskSpace();
}

void RecorderImpl::checkDiskSpace()
{
    bytesAtDiskCheck_ = writer_->bytesWritten();
    const auto freeBytes = writer_->freeDiskBytes();
    if (freeBytes && *freeBytes < config_.diskReserveBytes) {
        error_ = {ENOSPC, "free disk space fell below the reserve"};
        std::lock_guard lock(mutex_);
        requestStopLocked(StopReason::DiskFull, false);
    }
}

void RecorderImpl::endWithWriteFailure()
{
    const Error e = writer_->error();
    StopReason reason = StopReason::WriteError;
    if (writer_->sizeLimitReached() || e.code == EFBIG)
        reason = StopReason::FileSizeLimit;
    else if (e.code == ENOSPC || e.code == EDQUOT)
        reason = StopReason::DiskFull;
    if (!error_)
        error_ = writer_->sizeLimitReached() ? Error{EFBIG, "the file reached its size limit"} : e;
    std::lock_guard lock(mutex_);
    requestStopLocked(reason, false);
}

void RecorderImpl::publishStats()
{
    framesWritten_.store(static_cast<std::uint32_t>(slotsWritten_), std::memory_order_relaxed);
    if (writer_)
        fileBytes_.store(writer_->bytesWritten(), std::memory_order_relaxed);
}

} // namespace capwindow
