#pragma once
// One recording: frames in, one AVI file out.
//
// Threading: start() and stop() are called from the controlling (UI) thread;
// pushFrame() from the driver's thread; stats() from anywhere, lock-free. Encoding and
// writing run on the recorder's own threads. The frame queue holds `queueFrames` frames
// and `queueBytes` bytes of them; a frame that finds it full is dropped: its slot stays
// empty and is counted. Each frame comes with its slot in the file, decided by the
// recording's one SlotClock, which the recording feed keeps (by the device's frame number
// where it has one, V4L2's sequence, which counts the frames the driver lost too; by
// timestamp otherwise). The recorder writes each frame in the slot it is given and fills the
// slots between with empty chunks, counted as dropped: a lost frame leaves an empty chunk
// and playback keeps time.
//
// Who ends a timed recording: the feed alone, at the first frame whose slot is past the
// limit, or when its frames stopped coming (it stops the recorder with TimeLimit; the
// recorder then gives the file the limit's full length).
// Every ending finalises the file; onFinished runs once, on a recorder thread, after the
// file is complete and closed.
#include "capture/disk_reserve.h"
#include "capture/segment_mark.h"
#include "capwindow/media/error.h"
#include "capwindow/media/media_types.h"
#include "capwindow/media/frame.h"
#include "capwindow/media/slot_clock.h"
#include "capwindow/recording/compression.h"
#include "capwindow/sound/sound_feed.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace capwindow {

enum class StopReason : std::uint8_t {
    Requested,  // capCaptureStop
    AbortKey,   // the setup's abort key
    AbortMouse, // a mouse button whose abort flag is set
    TimeLimit,  // wTimeLimit seconds of recorded time
    DiskFull,   // free space fell below the reserve, or the disk is full
    FileSizeLimit, // the file reached the largest size this process may write there
    WriteError, // a write failed
    DeviceLost, // the driver lost its device
    Destroyed,  // the capture window went away
};

const char* stopReasonName(StopReason reason);

struct RecorderConfig {
    std::string path;
    VideoFormat input;                      // what the driver streams
    std::uint32_t microSecPerFrame = 66666; // the file's frame period
    CompressionSettings compression;
    std::uint32_t queueFrames = 10;
    // And at most this many bytes of frames (never fewer than two frames): a 4K raw frame
    // is 25 MB, so a thousand of them would not fit a machine. A frame beyond either bound
    // is dropped like one that finds the queue full.
    static constexpr std::uint64_t kDefaultQueueBytes = 256ull << 20;
    std::uint64_t queueBytes = kDefaultQueueBytes;
    // A timed recording: the feed ends it at timeLimitSlots(config). The recorder takes from
    // it only the file's length at that end and where the sound ends.
    std::optional<std::uint32_t> timeLimitSeconds;
    std::uint64_t diskReserveBytes = capture::kDiskReserveBytes;
    // The user agreed to replace an existing file at `path`; otherwise a taken name goes to
    // the next free one (UnpublishedFile).
    bool replaceExisting = false;
    // A monitoring segment's mark for the file's header; none for other recordings.
    std::optional<capture::SegmentMark> segmentMark;
    // Runs once on the recorder's thread when the file has been made (not yet named).
    std::function<void()> onFileCreated;
    // Runs once on the recorder's thread when the file has taken its name, with that name:
    // the path asked for, or the next free one when it was taken. It is named with its
    // first frame; a recording that stores none leaves no file and never calls this.
    std::function<void(const std::string& file)> onFileNamed;
    // Sound recorded beside the picture, cut at the picture's slots; none when null.
    std::shared_ptr<SoundFeed> sound;
};

// The slots a timed recording holds (none without a limit): the one count both the feed,
// which ends the recording there, and the recorder, which gives its file that length, use.
std::optional<std::uint64_t> timeLimitSlots(const RecorderConfig& config);

struct RecorderStats {
    std::uint32_t framesWritten = 0; // frames in the file, empty ones for lost frames included
    // Empty slots in the file: frames lost (queue full, a gap in the frame numbers or
    // timestamps, a frame that would not encode). Frames left out because a camera is faster
    // than the file are not.
    std::uint32_t framesDropped = 0;
    // Of those, frames that found the queue full: encoding (or the disk) could not keep up.
    std::uint32_t framesBehind = 0;
    std::uint32_t elapsedMs = 0;     // recorded time
    std::uint64_t soundSamples = 0;  // sample frames of sound in the file
    std::uint64_t fileBytes = 0;     // bytes written to the file so far
    bool running = false;
    // When the disk work now under way (making the file, storing a frame, a checkpoint,
    // finishing) began, on the steady clock (steadyNowUs); 0 while none is. A disk that stops
    // answering keeps it in the past.
    std::int64_t writeBusySinceUs = 0;
};

struct RecorderResult {
    StopReason reason = StopReason::Requested;
    RecorderStats stats;
    Error error; // none unless the file had a write error or could not be made
    // False when no file could be made at all, or the one made could not be given its name
    // (then error.code says why: an errno, ENOSPC for a disk below the reserve); nothing was
    // recorded and nothing left on the disk.
    bool created = true;
    // Where the recording went (the path, or the next free name); empty when it holds no
    // frame and so left no file.
    std::string file;
    // The driver sequence number of the last frame stored (none when no frame was). Only
    // tests read it, to check where a recording ended; the frames of a recording that follows
    // at once are handed over by the recording feed, not chosen from this.
    std::optional<std::uint64_t> lastSequence;
};

class Recorder {
public:
    using FinishedCallback = std::function<void(const RecorderResult&)>;

    // Starts the recorder's threads; the file is made on the recorder's own thread (a slow
    // disk or share never holds up the caller), and a file that cannot be made ends the
    // recording at once with created == false. Null (with a reason in *error) when the
    // codec cannot take the input format.
    static std::unique_ptr<Recorder> start(const RecorderConfig& config, FinishedCallback onFinished,
                                           Error* error);

    virtual ~Recorder() = default; // finishes the file if still running, and waits for it

    // A frame and where the recording's clock placed it; places come in rising slot order
    // (a frame at a slot not past the last one is left out).
    virtual void pushFrame(const FramePtr& frame, const SlotPlace& place) = 0;
    // Asks the recording to end; returns at once. The first reason given is kept.
    virtual void stop(StopReason reason) = 0;
    // Waits until the file is finalised.
    virtual void wait() = 0;
    virtual RecorderStats stats() const = 0;
};

} // namespace capwindow
