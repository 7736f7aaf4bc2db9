/*
 * Takes access units from any number of pushing threads, decodes them in order on one lazily
 * started thread and keeps the latest picture for readers. push() decides under mutex_ whether a
 * unit continues the stream, restarts it or is dropped; run() takes units from the queue and
 * decodes with the lock released. restart_ links the two: push() sets it, run() clears it on
 * taking the next unit, and a picture finished in between is discarded.
 */
#include "capwindow/preview/h264_preview_stream.h"

#include "capwindow/media/h264_nal.h"

#include <map>
#include <pthread.h>
#include <utility>

namespace capwindow {

std::shared_ptr<H264PreviewStream> H264PreviewStream::forDevice(const void* device)
{
    static std::mutex mutex;
    static std::map<const void*, std::weak_ptr<H264PreviewStream>> streams;
    // Held through lookup and creation, so two windows asking at once get the same stream. The map
    // holds weak pointers and so keeps no stream alive.
    std::lock_guard lock(mutex);
    std::erase_if(streams, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<H264PreviewStream>& slot = streams[device];
    std::shared_ptr<H264PreviewStream> stream = slot.lock();
    if (!stream) {
        stream = std::make_shared<H264PreviewStream>();
        slot = stream;
    }
    return stream;
}

H264PreviewStream::~H264PreviewStream()
{
    {
        // Set under the lock, so the thread cannot miss it between testing its wait condition and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void H264PreviewStream::push(const FramePtr& unit)
{
    if (!unit || unit->format != PixelFormat::H264)
        return;
    std::deque<FramePtr> dropped; // released after the lock
    FramePtr oldPicture;
    {
        std::lock_guard lock(mutex_);
        if (anyPushed_ && unit->sequence == lastSequence_ && unit->timestampUs == lastTimestampUs_)
            return; // another window's share of the same frame
        // After 5, unit 6 continues and unit 8 is a gap.
        const bool gap = !anyPushed_ || (unit->sequence != 0 && unit->sequence != lastSequence_ + 1);
        anyPushed_ = true;
        lastSequence_ = unit->sequence;
        lastTimestampUs_ = unit->timestampUs;
        if (gap || unit->sequence == 0) {
            // Frames were missed, or a new stream began: what was decoded belongs to the past.
            dropped.swap(queue_);
            oldPicture = std::exchange(picture_, nullptr);
            restart_ = true;
            // A unit numbered 0 is queued without the IDR test; after a gap, the unit itself must
            // pass it.
            skipToIdr_ = unit->sequence != 0;
        } else if (queue_.size() >= kQueuedUnits) {
            // Decoding fell behind: start again at the next IDR, showing the last picture till then.
            dropped.swap(queue_);
            restart_ = true;
            skipToIdr_ = true;
        }
        if (skipToIdr_) {
            // A unit dropped here has already updated lastSequence_, so its successor does not
            // count as another gap.
            if (!classifyAccessUnit(unit->bytes(), unit->size).idr)
                return;
            skipToIdr_ = false;
        }
        queue_.push_back(unit);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

FramePtr H264PreviewStream::picture() const
{
    std::lock_guard lock(mutex_);
    return picture_;
}

std::uint64_t H264PreviewStream::decodedUnits() const
{
    std::lock_guard lock(mutex_);
    return decoded_;
}

std::thread::id H264PreviewStream::decodingThread() const
{
    std::lock_guard lock(mutex_);
    return thread_.get_id();
}

void H264PreviewStream::run()
{
    pthread_setname_np(pthread_self(), "h264 preview");
    for (;;) {
        FramePtr unit;
        bool restart = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            unit = std::move(queue_.front());
            queue_.pop_front();
            // Cleared in the same locked step that takes the unit, so the restart applies to
            // exactly that unit.
            restart = std::exchange(restart_, false);
        }
        if (restart)
            pictures_.restart();
        FramePtr picture = pictures_.pictureOf(unit);
        unit.reset();
        std::lock_guard lock(mutex_);
        ++decoded_;
        // A restart asked for meanwhile makes this picture one of the past.
        if (picture && !restart_)
            picture_ = std::move(picture);
    }
}

} // namespace capwindow
