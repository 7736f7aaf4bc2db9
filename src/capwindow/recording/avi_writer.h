#pragma once
// A RIFF AVI writer with OpenDML indexes that keeps the file playable at every checkpoint.
//
// Layout: RIFF 'AVI ' { hdrl { avih, [RSEG,] strl { strh, strf, indx } [, strl for sound], odml { dmlh } },
// INFO { ICRD }, movi { chunks, ix00 [ix01] ... }, idx1 } and, past partBytes, RIFF 'AVIX' { movi { chunks,
// ix00 [ix01] ... } } parts. Stream 0 is the picture ('00dc'/'00db'); stream 1, when asked for,
// 16-bit PCM sound ('01wb') interleaved with it in the order the chunks are written.
// checkpoint() writes a standard index chunk per stream (ix00, ix01) for the chunks since the
// last one, adds them to the streams' super indexes and brings every size and total in the
// headers up to date, so a file cut off at any moment is a complete, indexed AVI up to its last
// checkpoint. When a part closes its small index chunks are merged into one per stream, which
// keeps the super indexes short over long runs.
//
// Room for each stream's next index chunk is written ahead of the chunks it will index (a JUNK
// chunk that the checkpoint fills in place), and each picture is handed to the file as soon as
// it is written. So a write that fails (a full disk, a file-size limit) still finds room for
// the index of everything that reached the disk: the file keeps every whole chunk before the
// failed one, is cut after it, and every later call fails. A file-size limit (RLIMIT_FSIZE,
// or the filesystem's largest file) is not written into: a chunk that would leave no room to
// finish the file is refused (sizeLimitReached()) and finish() completes the file as usual.
//
// Not thread-safe: one thread writes.
#include "capture/segment_mark.h"
#include "capwindow/recording/unpublished_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capwindow {

// What the stream format chunk says about the video.
struct AviVideoFormat {
    int width = 0;
    int height = 0;
    std::uint32_t microSecPerFrame = 66666;
    std::uint32_t handler = 0;     // strh fccHandler
    std::uint32_t compression = 0; // biCompression: 0 for uncompressed DIB, else a FourCC
    std::uint16_t bitCount = 24;
    std::uint32_t sizeImage = 0;   // biSizeImage
    bool compressedChunks = true;  // '00dc' chunks; '00db' for uncompressed DIB
    std::vector<std::uint8_t> extradata; // codec data after the BITMAPINFOHEADER
};

// The sound stream: interleaved little-endian 16-bit PCM.
struct AviAudioFormat {
    std::uint32_t sampleRate = 48000;
    std::uint16_t channels = 0; // 0: no sound stream
    std::uint32_t blockAlign() const { return 2u * channels; }
};

struct AviWriterOptions {
    AviAudioFormat audio;                     // a sound stream beside the picture when it has channels
    std::uint64_t partBytes = 1000ull << 20;  // a RIFF part closes once it holds about this much
    std::uint32_t superIndexEntries = 4096;   // room reserved in the header for index chunks
    std::uint32_t checkpointsPerPart = 600;   // a part closes after this many index chunks
    std::size_t writeBufferBytes = 4u << 20;  // small chunks are gathered into writes this large
    std::uint32_t indexRoomEntries = 0;       // chunks each stream's reserved index chunk takes;
                                              // 0: two seconds of pictures, and 16 more
    bool replaceTarget = false;               // the user agreed to replace a file at the path
    // A monitoring segment's mark, written in the header (capture/segment_mark.h); none for
    // other recordings.
    std::optional<capture::SegmentMark> segmentMark;
    // The recording's start, unix seconds, for the header's creation date (RIFF INFO 'ICRD',
    // local time "YYYY-MM-DD hh:mm:ss"); 0: the time the file is made.
    std::int64_t startedAt = 0;
};

// A point inside a checkpoint: `step` 0 comes before its first write, step n after its n-th.
// `checkpoint` counts this writer's checkpoints from 1; `closesPart` marks the one that closes
// a RIFF part (also the last one, in finish()).
struct CheckpointStep {
    std::uint32_t checkpoint = 0;
    std::uint32_t step = 0;
    bool closesPart = false;
};
using CheckpointStepHook = void (*)(const CheckpointStep&);
// For crash tests: a function called at every step of every checkpoint of every writer in the
// process, on the writing thread. None by default.
void setCheckpointStepHook(CheckpointStepHook hook);

constexpr std::uint32_t fourcc(const char (&s)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

class AviWriter {
public:
    // Creates the file, nameless, in the folder of `path` (absolute) and writes the headers;
    // the file takes its name (UnpublishedFile) at the first checkpoint that holds a frame.
    // Null when nothing can be created there, with why in *error (may be null).
    static std::unique_ptr<AviWriter> create(const std::string& path, const AviVideoFormat& format,
                                             const AviWriterOptions& options, Error* error);
    ~AviWriter(); // closes without finalising; call finish() first

    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Appends one frame; size 0 writes an empty chunk (the player repeats the previous frame).
    bool writeFrame(const std::uint8_t* data, std::size_t size, bool keyFrame);
    // Appends sound: whole sample frames (all channels), interleaved with the picture in the
    // order of the calls. Nothing is written for 0 bytes; a part sample frame is refused.
    bool writeAudio(const std::uint8_t* data, std::size_t size);
    // Indexes the chunks written since the last checkpoint and updates the headers.
    bool checkpoint();
    // Final checkpoint, old-style idx1 when the file still has one part, then close. Does not
    // wait for the disk (no fsync): that could hold up a recording that follows at once.
    bool finish();

    // The name the file was given; empty before its first picture was checkpointed.
    const std::string& publishedPath() const { return file_.publishedPath(); }
    // Free bytes on the file's filesystem, asked of the open file itself.
    std::optional<std::uint64_t> freeDiskBytes() const;

    std::uint32_t framesWritten() const { return static_cast<std::uint32_t>(streams_[0].total); }
    bool holdsAPicture() const { return streams_[0].filled > 0; }
    std::uint64_t audioSamplesWritten() const { return streams_.size() > 1 ? streams_[1].total : 0; }
    std::uint64_t bytesWritten() const { return pos_; }
    bool failed() const { return errno_ != 0; }
    // A chunk was refused because the file would pass its size limit; finish() still works.
    bool sizeLimitReached() const { return limitReached_; }
    // Why the file failed (the errno of the failed write); no error if it did not.
    Error error() const { return Error::fromErrno(errno_); }
    // Why the file could not be given its name; no error if it was, or was not tried.
    Error publishError() const { return Error::fromErrno(publishErrno_); }

private:
    struct IndexEntry {
        std::uint64_t offset; // of the chunk's data in the file
        std::uint32_t size;
        bool keyFrame;
    };
    struct SuperEntry {
        std::uint64_t offset;
        std::uint32_t size;
        std::uint32_t duration; // frames of the picture, sample frames of the sound
    };
    // What each stream keeps of its chunks and indexes.
    struct Stream {
        std::uint32_t chunkId = 0;
        std::uint32_t indexId = 0;  // 'ix00', 'ix01'
        std::uint32_t unitBytes = 0; // bytes per tick of a constant-rate stream (sound); 0 for video
        std::uint64_t strhOffset = 0, indxOffset = 0;
        std::vector<IndexEntry> partIndex; // chunks of the current part
        std::size_t indexedInPart = 0;      // of partIndex, chunks already in an index chunk
        std::vector<SuperEntry> superIndex;
        std::size_t partSuperStart = 0;     // first super-index entry of the current part
        std::uint32_t superCountOnDisk = 0; // entries the file's super index says are in use
        std::uint64_t total = 0;            // frames, or sample frames
        std::uint64_t filled = 0;           // chunks that hold data (a lost frame's is empty)
        std::uint32_t maxChunk = 0;
        std::uint64_t reserveOffset = 0; // the JUNK chunk that holds room for the next index chunk
        std::uint32_t ticks(const IndexEntry& e) const { return unitBytes ? e.size / unitBytes : 1; }
        std::uint32_t ticks(std::size_t from, std::size_t to) const;
    };

    AviWriter(const AviVideoFormat& format, const AviWriterOptions& options);
    bool publish();
    std::string logName() const;
    bool writeHeaders();
    void writeStreamList(std::vector<std::uint8_t>& h, Stream& stream, bool video);
    void writeInfoList(std::vector<std::uint8_t>& h) const;
    bool append(const void* data, std::size_t size);
    bool appendChunk(std::uint32_t id, const std::uint8_t* data, std::size_t size);
    bool writeChunk(Stream& stream, const std::uint8_t* data, std::size_t size, bool keyFrame);
    bool flushBuffer();
    bool partHoldsChunks() const;
    bool openPart();
    bool closePart();
    bool writeIndexChunk(const Stream& stream, std::size_t from, std::size_t to, std::uint64_t* offset,
                         std::uint32_t* bytes);
    bool writeIdx1();
    void addReserve(std::vector<std::uint8_t>& h, std::uint64_t at, Stream& stream);
    std::uint32_t reserveBytes() const { return 8 + kReserveHeader + 8 * indexRoom_; }
    bool fillReserve(Stream& stream, std::size_t from, std::size_t to, SuperEntry* entry);
    bool indexIntoReserves(bool newReserves, std::vector<std::size_t>& stable);
    std::uint64_t bytesToFinish(std::size_t extraChunks) const;
    void keepWhatReachedDisk();
    bool patchHeaders(const std::vector<std::size_t>& stableEntries);
    bool patchSuperIndex(Stream& stream, std::size_t stableEntries);
    bool patch(std::uint64_t offset, const void* data, std::size_t size);
    bool fail(int error);
    void cutToLastCheckpoint();
    void beginCheckpoint(bool closesPart);
    void checkpointStep();

    UnpublishedFile file_;
    AviVideoFormat format_;
    AviWriterOptions options_;
    std::vector<Stream> streams_; // the picture, then the sound if any

    std::vector<std::uint8_t> buffer_; // gathered writes not yet in the file
    std::uint64_t pos_ = 0;            // logical end of the file, buffer included

    // Header offsets.
    std::uint64_t avihOffset_ = 0, dmlhOffset_ = 0;

    struct Part {
        std::uint64_t riffOffset = 0; // 'RIFF' of this part
        std::uint64_t moviOffset = 0; // 'LIST' of its movi
        std::uint64_t moviEnd = 0;    // where its movi list ends (before idx1 in the first part)
        std::uint64_t end = 0;        // where the part ends
    };
    std::vector<Part> parts_;
    std::vector<std::uint8_t> scratch_;  // index chunks being built
    std::uint32_t firstPartFrames_ = 0;
    bool idx1Written_ = false;

    static constexpr std::uint32_t kReserveHeader = 24;
    std::uint32_t indexRoom_ = 0;      // entries in each reserved index chunk
    std::uint64_t sizeLimit_ = 0;      // the largest file this process may write there; 0: none
    bool limitReached_ = false;
    bool patching_ = false;            // a header patch failed
    int publishErrno_ = 0;
    std::uint64_t checkpointEnd_ = 0; // the file is complete up to here
    int errno_ = 0;
    bool newWriteErrorStreak_ = false; // this file's write error is logged as a warning
    bool finished_ = false;
    CheckpointStep step_; // where the current checkpoint is, for the step hook
};

} // namespace capwindow
