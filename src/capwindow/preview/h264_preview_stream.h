#pragma once
// The preview's pictures of a device's H.264 stream, decoded once for every window that shows
// the device, on a thread of its own: never on the thread that takes the frames from the
// device, never under the device hub's lock.
//
// A decoder must see every access unit in order, so the hand-off is not "the newest frame
// only" (as for the other formats) but a short queue of access units. push() only queues
// (a pointer copy); the thread decodes. When the queue is full, decoding has fallen behind:
// the queue is emptied and units are dropped up to the next IDR, from which the decoder starts
// again (the picture holds still meanwhile). A gap in the frames' sequence (the preview was
// off, or frames were dropped before they came here) and a new stream (sequence 0) start
// again the same way. A stream whose decoding costs more than its budget is shown by its IDR
// pictures only (PreviewPictures).
//
// Threading: push() and picture() from any thread (the device's, through each window's
// sink); the same frame pushed by several windows is queued once. The thread starts with
// the first frame pushed and is joined by the destructor.
#include "capwindow/media/frame.h"
#include "capwindow/media/h264_decoder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace capwindow {

class H264PreviewStream {
public:
    // About half a second of a 30 fps camera: a few hundred kilobytes of access units.
    static constexpr std::size_t kQueuedUnits = 16;

    explicit H264PreviewStream(double budget = 0.25) : pictures_(budget) {}
    ~H264PreviewStream();
    H264PreviewStream(const H264PreviewStream&) = delete;
    H264PreviewStream& operator=(const H264PreviewStream&) = delete;

    // The stream of one device, shared by every window connected to it while any holds it.
    // `device` identifies the device (its driver) for the whole run.
    static std::shared_ptr<H264PreviewStream> forDevice(const void* device);

    // Queues an H.264 access unit for decoding (other formats are ignored).
    void push(const FramePtr& unit);
    // The newest decoded picture (YU12); null while there is none since the last start.
    FramePtr picture() const;

    // For tests: units decoded, and the ids of the threads that decoded them (one id).
    std::uint64_t decodedUnits() const;
    std::thread::id decodingThread() const;

private:
    void run();

    PreviewPictures pictures_; // the decoding thread only

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<FramePtr> queue_;
    FramePtr picture_;
    bool restart_ = true;       // the next unit taken starts the decoder anew
    bool skipToIdr_ = false;    // units are dropped until an IDR
    bool anyPushed_ = false;
    std::uint64_t lastSequence_ = 0;
    std::int64_t lastTimestampUs_ = 0;
    std::uint64_t decoded_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace capwindow
