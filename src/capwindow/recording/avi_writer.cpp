#include "capwindow/recording/avi_writer.h"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include "capwindow/media/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <numeric>
#include <unistd.h> // ftruncate

namespace capwindow {
namespace {

constexpr std::uint32_t kAvihSize = 56;
constexpr std::uint32_t kStrhSize = 56;
constexpr std::uint32_t kBitmapInfoSize = 40;
constexpr std::uint32_t kWaveFormatSize = 18; // WAVEFORMATEX with cbSize 0
constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint32_t kDmlhSize = 248;
constexpr std::uint32_t kIndexHeaderSize = 24; // both the super index and the standard index
constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAvifIsInterleaved = 0x100;
constexpr std::uint32_t kAviifKeyFrame = 0x10;
constexpr std::uint8_t kIndexOfIndexes = 0;
constexpr std::uint8_t kIndexOfChunks = 1;
constexpr std::uint32_t kNotKeyFrameBit = 0x80000000u;

// Little-endian byte builder.
struct Bytes {
    std::vector<std::uint8_t>& out;
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void zeros(std::size_t n) { out.insert(out.end(), n, 0); }
    std::size_t size() const { return out.size(); }
};

// The same write error file after file (a disk another program keeps full while monitoring
// starts segment after segment) is logged once per streak; a file finished without one ends
// the streak. The others go to the debug log.
std::atomic<int> loggedWriteError{0};

std::array<std::uint8_t, 4> le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

std::uint32_t size32(std::uint64_t v)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
}

std::atomic<CheckpointStepHook> checkpointStepHook{nullptr};

// The largest file this process may write through `fd`: its RLIMIT_FSIZE, or what the
// filesystem can hold (4 GiB less a byte on FAT). 0 when neither sets a limit.
std::uint64_t fileSizeLimit(int fd)
{
    std::uint64_t limit = 0;
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        limit = rl.rlim_cur;
    const long bits = ::fpathconf(fd, _PC_FILESIZEBITS);
    if (bits > 0 && bits < 64) {
        const std::uint64_t most = (std::uint64_t(1) << bits) - 1;
        limit = limit ? std::min(limit, most) : most;
    }
    return limit;
}

std::uint64_t chunkEnd(std::uint64_t dataOffset, std::uint32_t size)
{
    return dataOffset + size + (size & 1);
}

} // namespace

void setCheckpointStepHook(CheckpointStepHook hook)
{
    checkpointStepHook.store(hook, std::memory_order_relaxed);
}

void AviWriter::beginCheckpoint(bool closesPart)
{
    ++step_.checkpoint;
    step_.step = 0;
    step_.closesPart = closesPart;
    if (const auto hook = checkpointStepHook.load(std::memory_order_relaxed))
        hook(step_);
}

void AviWriter::checkpointStep()
{
    ++step_.step;
    if (const auto hook = checkpointStepHook.load(std::memory_order_relaxed))
        hook(step_);
}

std::unique_ptr<AviWriter> AviWriter::create(const std::string& path, const AviVideoFormat& format,
                                             const AviWriterOptions& options, Error* error)
{
    std::unique_ptr<AviWriter> writer(new AviWriter(format, options));
    if (Error e = writer->file_.create(path)) {
        if (error)
            *error = std::move(e);
        return nullptr;
    }
    writer->sizeLimit_ = fileSizeLimit(writer->file_.handle().get());
    if (!writer->writeHeaders() || !writer->flushBuffer()) {
        if (error)
            *error = writer->error();
        return nullptr;
    }
    writer->checkpointEnd_ = writer->pos_;
    return writer;
}

AviWriter::AviWriter(const AviVideoFormat& format, const AviWriterOptions& options)
    : format_(format), options_(options)
{
    options_.superIndexEntries = std::max<std::uint32_t>(options_.superIndexEntries, 2);
    options_.checkpointsPerPart = std::clamp<std::uint32_t>(options_.checkpointsPerPart, 1,
                                                            options_.superIndexEntries - 1);
    indexRoom_ = options_.indexRoomEntries;
    if (indexRoom_ == 0)
        indexRoom_ = 2 * std::uint32_t(1000000 / std::max<std::uint32_t>(format_.microSecPerFrame, 1)) + 16;
    Stream video;
    video.chunkId = format_.compressedChunks ? fourcc("00dc") : fourcc("00db");
    video.indexId = fourcc("ix00");
    streams_.push_back(video);
    if (options_.audio.channels > 0) {
        Stream audio;
        audio.chunkId = fourcc("01wb");
        audio.indexId = fourcc("ix01");
        audio.unitBytes = options_.audio.blockAlign();
        streams_.push_back(audio);
    }
    buffer_.reserve(options_.writeBufferBytes);
}

std::uint32_t AviWriter::Stream::ticks(std::size_t from, std::size_t to) const
{
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += ticks(partIndex[i]);
    return size32(sum);
}

AviWriter::~AviWriter() = default;

bool AviWriter::writeHeaders()
{
    std::vector<std::uint8_t> h;
    Bytes b{h};
    b.u32(fourcc("RIFF"));
    b.u32(0); // patched
    b.u32(fourcc("AVI "));
    b.u32(fourcc("LIST"));
    b.u32(0); // hdrl size, set below
    b.u32(fourcc("hdrl"));

    b.u32(fourcc("avih"));
    b.u32(kAvihSize);
    avihOffset_ = b.size();
    b.u32(format_.microSecPerFrame);
    b.u32(0); // max bytes per second, patched
    b.u32(0); // padding granularity
    b.u32(kAvifIsInterleaved);
    b.u32(0); // total frames of the first part, patched
    b.u32(0); // initial frames
    b.u32(static_cast<std::uint32_t>(streams_.size()));
    b.u32(0); // suggested buffer size, patched
    b.u32(static_cast<std::uint32_t>(format_.width));
    b.u32(static_cast<std::uint32_t>(format_.height));
    b.zeros(16);
    // A segment's mark comes first after avih, so a reader finds it in the file's first bytes.
    if (options_.segmentMark) {
        const auto mark = capture::segmentMarkChunk(*options_.segmentMark);
        h.insert(h.end(), mark.begin(), mark.end());
    }

    for (std::size_t i = 0; i < streams_.size(); ++i)
        writeStreamList(h, streams_[i], i == 0);

    b.u32(fourcc("LIST"));
    b.u32(4 + 8 + kDmlhSize);
    b.u32(fourcc("odml"));
    b.u32(fourcc("dmlh"));
    b.u32(kDmlhSize);
    dmlhOffset_ = b.size();
    b.zeros(kDmlhSize);
    const auto hdrlSize = le32(static_cast<std::uint32_t>(b.size() - 20));
    std::memcpy(h.data() + 16, hdrlSize.data(), 4);
    writeInfoList(h);

    Part part;
    part.riffOffset = 0;
    part.moviOffset = b.size();
    b.u32(fourcc("LIST"));
    b.u32(4);
    b.u32(fourcc("movi"));
    for (Stream& stream : streams_)
        addReserve(h, 0, stream);
    part.moviEnd = part.end = b.size();
    parts_.push_back(part);
    const auto moviSize = le32(size32(part.moviEnd - part.moviOffset - 8));
    std::memcpy(h.data() + part.moviOffset + 4, moviSize.data(), 4);

    // The RIFF size of an empty file, so even a file cut off before its first checkpoint reads.
    const auto riff = le32(size32(part.end - 8));
    std::memcpy(h.data() + 4, riff.data(), 4);
    return append(h.data(), h.size());
}

// LIST INFO { ICRD }: when the recording started, by the local clock, to the second.
void AviWriter::writeInfoList(std::vector<std::uint8_t>& h) const
{
    const std::time_t started = options_.startedAt > 0 ? std::time_t(options_.startedAt) : std::time(nullptr);
    std::tm local{};
    char date[32] = {};
    if (!::localtime_r(&started, &local) || std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return;
    const std::uint32_t textBytes = std::uint32_t(std::strlen(date)) + 1; // with its NUL
    const std::uint32_t padded = textBytes + (textBytes & 1);
    Bytes b{h};
    b.u32(fourcc("LIST"));
    b.u32(4 + 8 + padded);
    b.u32(fourcc("INFO"));
    b.u32(fourcc("ICRD"));
    b.u32(textBytes);
    h.insert(h.end(), date, date + textBytes);
    b.zeros(padded - textBytes);
}

// LIST strl { strh, strf, indx } of one stream, appended to the headers being built.
void AviWriter::writeStreamList(std::vector<std::uint8_t>& h, Stream& stream, bool video)
{
    Bytes b{h};
    const std::size_t listStart = b.size();
    b.u32(fourcc("LIST"));
    b.u32(0); // set below
    b.u32(fourcc("strl"));

    std::uint32_t scale = 1, rate = 1, sampleSize = 0;
    if (video) {
        rate = 1000000;
        scale = std::max<std::uint32_t>(format_.microSecPerFrame, 1);
        const std::uint32_t divisor = std::gcd(rate, scale);
        rate /= divisor;
        scale /= divisor;
    } else {
        // One tick is one sample frame: scale/rate = blockAlign/bytes per second.
        scale = sampleSize = stream.unitBytes;
        rate = options_.audio.sampleRate * stream.unitBytes;
    }
    b.u32(fourcc("strh"));
    b.u32(kStrhSize);
    stream.strhOffset = b.size();
    b.u32(video ? fourcc("vids") : fourcc("auds"));
    b.u32(video ? format_.handler : 0);
    b.u32(0);  // flags
    b.u16(0);  // priority
    b.u16(0);  // language
    b.u32(0);  // initial frames
    b.u32(scale);
    b.u32(rate);
    b.u32(0);  // start
    b.u32(0);  // length, patched
    b.u32(0);  // suggested buffer size, patched
    b.u32(0xFFFFFFFFu); // quality: default
    b.u32(sampleSize);  // 0: each chunk is one frame
    b.u16(0);
    b.u16(0);
    b.u16(video ? static_cast<std::uint16_t>(format_.width) : 0);
    b.u16(video ? static_cast<std::uint16_t>(format_.height) : 0);

    b.u32(fourcc("strf"));
    if (video) {
        const std::uint32_t strfSize = kBitmapInfoSize + static_cast<std::uint32_t>(format_.extradata.size());
        b.u32(strfSize);
        b.u32(strfSize); // biSize counts the codec data that follows
        b.u32(static_cast<std::uint32_t>(format_.width));
        b.u32(static_cast<std::uint32_t>(format_.height)); // positive: bottom-up for DIB
        b.u16(1);
        b.u16(format_.bitCount);
        b.u32(format_.compression);
        b.u32(format_.sizeImage);
        b.zeros(16);
        h.insert(h.end(), format_.extradata.begin(), format_.extradata.end());
        if (strfSize & 1)
            b.u8(0);
    } else {
        b.u32(kWaveFormatSize);
        b.u16(kWaveFormatPcm);
        b.u16(options_.audio.channels);
        b.u32(options_.audio.sampleRate);
        b.u32(options_.audio.sampleRate * stream.unitBytes);
        b.u16(static_cast<std::uint16_t>(stream.unitBytes));
        b.u16(16);
        b.u16(0);
    }

    const std::uint32_t indxSize = kIndexHeaderSize + 16 * options_.superIndexEntries;
    b.u32(fourcc("indx"));
    b.u32(indxSize);
    stream.indxOffset = b.size();
    b.u16(4); // longs per entry
    b.u8(0);
    b.u8(kIndexOfIndexes);
    b.u32(0); // entries in use, patched
    b.u32(stream.chunkId);
    b.zeros(12);
    b.zeros(16ull * options_.superIndexEntries);

    const auto listSize = le32(static_cast<std::uint32_t>(b.size() - listStart - 8));
    std::memcpy(h.data() + listStart + 4, listSize.data(), 4);
}

// The body of a standard index chunk ('ix##') of the stream's chunks [from, to), after its
// fourcc and size: relative offsets from `base`, the key-frame bit cleared for key frames.
static void putIndexOfChunks(Bytes& b, const auto& stream, std::size_t from, std::size_t to, std::uint64_t base)
{
    b.u16(2); // longs per entry
    b.u8(0);
    b.u8(kIndexOfChunks);
    b.u32(static_cast<std::uint32_t>(to - from));
    b.u32(stream.chunkId);
    b.u64(base);
    b.u32(0);
    for (std::size_t i = from; i < to; ++i) {
        const auto& e = stream.partIndex[i];
        b.u32(static_cast<std::uint32_t>(e.offset - base));
        b.u32(e.size | (e.keyFrame ? 0 : kNotKeyFrameBit));
    }
}

// Room for a stream's next index chunk: a JUNK chunk, skipped by every reader until a
// checkpoint turns it into the index of the chunks written after it.
void AviWriter::addReserve(std::vector<std::uint8_t>& h, std::uint64_t at, Stream& stream)
{
    Bytes b{h};
    stream.reserveOffset = at + h.size();
    b.u32(fourcc("JUNK"));
    b.u32(reserveBytes() - 8);
    b.zeros(reserveBytes() - 8);
}

// Writes the index chunk of the stream's chunks [from, to) into its reserved room, in place.
bool AviWriter::fillReserve(Stream& stream, std::size_t from, std::size_t to, SuperEntry* entry)
{
    const std::uint64_t base = parts_.back().moviOffset;
    scratch_.clear();
    Bytes b{scratch_};
    b.u32(stream.indexId);
    b.u32(reserveBytes() - 8);
    putIndexOfChunks(b, stream, from, to, base);
    entry->offset = stream.reserveOffset;
    entry->size = reserveBytes();
    entry->duration = stream.ticks(from, to);
    if (const Error e = file_.handle().pwriteAll(scratch_.data(), scratch_.size(), stream.reserveOffset))
        return fail(e.code);
    return true;
}

// The index part of a checkpoint: every chunk is in the file, then each stream's new chunks
// are indexed in their reserved room and (with newReserves) room for the next ones follows.
// `stable` gets the super-index entries each stream had before.
bool AviWriter::indexIntoReserves(bool newReserves, std::vector<std::size_t>& stable)
{
    if (!flushBuffer())
        return false;
    stable.clear();
    std::vector<std::uint8_t> room;
    for (Stream& stream : streams_) {
        stable.push_back(stream.superIndex.size());
        if (stream.indexedInPart == stream.partIndex.size())
            continue;
        SuperEntry entry{};
        if (!fillReserve(stream, stream.indexedInPart, stream.partIndex.size(), &entry))
            return false;
        stream.superIndex.push_back(entry);
        stream.indexedInPart = stream.partIndex.size();
        if (newReserves)
            addReserve(room, pos_, stream);
    }
    checkpointStep();
    if (!room.empty() && (!append(room.data(), room.size()) || !flushBuffer()))
        return false;
    Part& part = parts_.back();
    part.moviEnd = part.end = pos_;
    return true;
}

// What finishing the file would still write with `extraChunks` more chunks in it: each
// stream's merged index, the old-style index while the file has one part, the next part's
// header and rooms, and a margin.
std::uint64_t AviWriter::bytesToFinish(std::size_t extraChunks) const
{
    std::uint64_t bytes = 24 + streams_.size() * std::uint64_t(reserveBytes()) + 4096;
    std::uint64_t chunks = extraChunks;
    for (const Stream& stream : streams_) {
        bytes += 32 + 8 * (stream.partIndex.size() + extraChunks);
        chunks += stream.partIndex.size();
    }
    if (parts_.size() == 1 && !idx1Written_)
        bytes += 8 + 16 * chunks;
    return bytes;
}

// After a failed write at the end of the file: the chunks that reached the disk whole are
// indexed in their reserved room, the headers count them and the file is cut after the last.
void AviWriter::keepWhatReachedDisk()
{
    const int fd = file_.handle().get();
    const off_t onDisk = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
    if (parts_.empty() || onDisk < 0) {
        cutToLastCheckpoint();
        return;
    }
    const auto disk = static_cast<std::uint64_t>(onDisk);
    std::vector<std::size_t> stable;
    bool grows = false;
    for (Stream& stream : streams_) {
        stable.push_back(std::min<std::size_t>(stream.superCountOnDisk, stream.superIndex.size()));
        grows = grows || stream.superIndex.size() > stream.superCountOnDisk;
        std::size_t kept = stream.indexedInPart;
        // Only where the super index has room for one more entry and the room lies whole on the disk.
        if (stream.superIndex.size() < options_.superIndexEntries && stream.reserveOffset + reserveBytes() <= disk)
            while (kept < stream.partIndex.size() && kept - stream.indexedInPart < indexRoom_ &&
                   chunkEnd(stream.partIndex[kept].offset, stream.partIndex[kept].size) <= disk)
                ++kept;
        if (kept > stream.indexedInPart) {
            SuperEntry entry{};
            if (fillReserve(stream, stream.indexedInPart, kept, &entry)) {
                stream.superIndex.push_back(entry);
                stream.indexedInPart = kept;
                grows = true;
            }
        }
        for (std::size_t i = stream.indexedInPart; i < stream.partIndex.size(); ++i) {
            stream.total -= stream.ticks(stream.partIndex[i]);
            stream.filled -= stream.partIndex[i].size > 0;
        }
        stream.partIndex.resize(stream.indexedInPart);
    }
    if (!grows) {
        cutToLastCheckpoint();
        return;
    }
    std::uint64_t end = checkpointEnd_;
    for (const Stream& stream : streams_)
        if (!stream.partIndex.empty())
            end = std::max(end, chunkEnd(stream.partIndex.back().offset, stream.partIndex.back().size));
    Part& part = parts_.back();
    part.moviEnd = part.end = end;
    patchHeaders(stable);
    // Cut where the headers now say the file ends, even if a patch failed: every size they
    // may hold lies within it.
    if (::ftruncate(fd, static_cast<off_t>(end)) == 0)
        checkpointEnd_ = end;
    const QString text = QStringLiteral("\"%1\": after the write error the file keeps %2 frames and ends at byte %3")
                             .arg(QString::fromStdString(logName()))
                             .arg(streams_[0].total)
                             .arg(end);
    if (newWriteErrorStreak_)
        qCWarning(lcAvi).noquote() << text;
    else
        qCDebug(lcAvi).noquote() << text;
}

bool AviWriter::append(const void* data, std::size_t size)
{
    if (buffer_.size() + size > options_.writeBufferBytes && !flushBuffer())
        return false;
    if (size > options_.writeBufferBytes) {
        if (const Error e = file_.handle().writeAll(data, size))
            return fail(e.code);
    } else {
        auto* p = static_cast<const std::uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + size);
    }
    pos_ += size;
    return true;
}

bool AviWriter::appendChunk(std::uint32_t id, const std::uint8_t* data, std::size_t size)
{
    std::uint8_t header[8];
    const auto idBytes = le32(id), sizeBytes = le32(static_cast<std::uint32_t>(size));
    std::memcpy(header, idBytes.data(), 4);
    std::memcpy(header + 4, sizeBytes.data(), 4);
    static const std::uint8_t pad = 0;
    const std::size_t padBytes = size & 1;
    const std::size_t total = 8 + size + padBytes;
    if (buffer_.size() + total <= options_.writeBufferBytes) {
        buffer_.insert(buffer_.end(), header, header + 8);
        if (size)
            buffer_.insert(buffer_.end(), data, data + size);
        if (padBytes)
            buffer_.push_back(0);
        pos_ += total;
        return true;
    }
    // A large chunk goes straight to the file, behind what is gathered, without a copy.
    if (!flushBuffer())
        return false;
    iovec iov[3] = {{header, 8}, {const_cast<std::uint8_t*>(data), size},
                    {const_cast<std::uint8_t*>(&pad), padBytes}};
    if (const Error e = file_.handle().writeAllv(iov, padBytes ? 3 : 2))
        return fail(e.code);
    pos_ += total;
    return true;
}

bool AviWriter::flushBuffer()
{
    if (errno_)
        return false;
    if (buffer_.empty())
        return true;
    const Error e = file_.handle().writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return e ? fail(e.code) : true;
}

bool AviWriter::fail(int error)
{
    if (!errno_) {
        errno_ = error ? error : EIO;
        newWriteErrorStreak_ = loggedWriteError.exchange(errno_) != errno_;
        const QString text = QStringLiteral("write error in \"%1\" near byte %2: %3; the file ends at its last checkpoint, byte %4")
                                 .arg(QString::fromStdString(logName()))
                                 .arg(pos_)
                                 .arg(QString::fromStdString(this->error().text))
                                 .arg(checkpointEnd_);
        if (newWriteErrorStreak_)
            qCWarning(lcAvi).noquote() << text;
        else
            qCDebug(lcAvi).noquote() << text;
        buffer_.clear();
        if (patching_)
            cutToLastCheckpoint();
        else
            keepWhatReachedDisk();
    }
    return false;
}

void AviWriter::cutToLastCheckpoint()
{
    // What follows the last checkpoint is not described by the headers; drop it so the file
    // ends where its headers say. Shrinking works even on a full disk or at a size limit.
    if (file_.handle().valid() && ::ftruncate(file_.handle().get(), static_cast<off_t>(checkpointEnd_)) != 0) {
        // Nothing more to do: the headers still describe the checkpointed part.
    }
}

bool AviWriter::partHoldsChunks() const
{
    return std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return !s.partIndex.empty(); });
}

bool AviWriter::writeFrame(const std::uint8_t* data, std::size_t size, bool keyFrame)
{
    // Each picture goes to the file at once, so what a failing write finds on the disk is
    // everything before it.
    return writeChunk(streams_[0], data, size, keyFrame) && flushBuffer();
}

bool AviWriter::writeAudio(const std::uint8_t* data, std::size_t size)
{
    if (streams_.size() < 2 || size % streams_[1].unitBytes != 0)
        return false;
    return size == 0 ? !errno_ && !finished_ : writeChunk(streams_[1], data, size, true);
}

bool AviWriter::writeChunk(Stream& stream, const std::uint8_t* data, std::size_t size, bool keyFrame)
{
    if (errno_ || finished_ || limitReached_)
        return false;
    if (size > 0x7FFFFFF0u)
        return fail(EFBIG);
    // The reserved index room is full: index what it covers before going on.
    if (stream.partIndex.size() - stream.indexedInPart >= indexRoom_ && !checkpoint())
        return false;
    const std::uint64_t chunkBytes = 8 + size + (size & 1);
    if (sizeLimit_ && pos_ + chunkBytes + bytesToFinish(1) > sizeLimit_) {
        limitReached_ = true;
        qCWarning(lcAvi).noquote() << QStringLiteral("\"%1\": the file would pass its size limit of %2 bytes; it ends with %3 frames")
                                          .arg(QString::fromStdString(logName()))
                                          .arg(sizeLimit_)
                                          .arg(streams_[0].total);
        return false;
    }
    if (partHoldsChunks() && pos_ - parts_.back().moviOffset + chunkBytes > options_.partBytes) {
        if (!closePart() || !openPart())
            return false;
        qCInfo(lcAvi).noquote() << QStringLiteral("\"%1\": RIFF part %2 begins at byte %3, after %4 frames")
                                       .arg(QString::fromStdString(logName()))
                                       .arg(parts_.size())
                                       .arg(parts_.back().riffOffset)
                                       .arg(streams_[0].total);
    }
    const std::uint64_t dataOffset = pos_ + 8;
    if (!appendChunk(stream.chunkId, data, size))
        return false;
    stream.partIndex.push_back({dataOffset, static_cast<std::uint32_t>(size), keyFrame && size > 0});
    stream.total += stream.ticks(stream.partIndex.back());
    stream.filled += size > 0;
    stream.maxChunk = std::max(stream.maxChunk, static_cast<std::uint32_t>(size));
    return true;
}

bool AviWriter::writeIndexChunk(const Stream& stream, std::size_t from, std::size_t to, std::uint64_t* offset,
                                std::uint32_t* bytes)
{
    const std::uint64_t base = parts_.back().moviOffset;
    scratch_.clear();
    Bytes b{scratch_};
    putIndexOfChunks(b, stream, from, to, base);
    *offset = pos_;
    *bytes = static_cast<std::uint32_t>(8 + scratch_.size());
    return appendChunk(stream.indexId, scratch_.data(), scratch_.size());
}

bool AviWriter::writeIdx1()
{
    // The streams' chunks in file order.
    struct Entry {
        std::uint64_t offset;
        std::uint32_t chunkId, size;
        bool keyFrame;
    };
    std::vector<Entry> entries;
    for (const Stream& stream : streams_)
        for (const IndexEntry& e : stream.partIndex)
            entries.push_back({e.offset, stream.chunkId, e.size, e.keyFrame});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    const std::uint64_t moviTag = parts_.front().moviOffset + 8;
    scratch_.clear();
    Bytes b{scratch_};
    for (const Entry& e : entries) {
        b.u32(e.chunkId);
        b.u32(e.keyFrame ? kAviifKeyFrame : 0);
        b.u32(static_cast<std::uint32_t>(e.offset - 8 - moviTag));
        b.u32(e.size);
    }
    if (!appendChunk(fourcc("idx1"), scratch_.data(), scratch_.size()))
        return false;
    idx1Written_ = true;
    return true;
}

bool AviWriter::openPart()
{
    Part part;
    part.riffOffset = pos_;
    part.moviOffset = pos_ + 12;
    part.moviEnd = part.end = pos_ + 24;
    std::vector<std::uint8_t> h;
    Bytes b{h};
    b.u32(fourcc("RIFF"));
    b.u32(16);
    b.u32(fourcc("AVIX"));
    b.u32(fourcc("LIST"));
    b.u32(4);
    b.u32(fourcc("movi"));
    for (Stream& stream : streams_)
        addReserve(h, pos_, stream);
    const auto riffSize = le32(static_cast<std::uint32_t>(h.size() - 8));
    const auto moviSize = le32(static_cast<std::uint32_t>(h.size() - 20));
    std::memcpy(h.data() + 4, riffSize.data(), 4);
    std::memcpy(h.data() + 16, moviSize.data(), 4);
    part.moviEnd = part.end = pos_ + h.size();
    if (!append(h.data(), h.size()))
        return false;
    parts_.push_back(part);
    for (Stream& stream : streams_) {
        stream.partIndex.clear();
        stream.indexedInPart = 0;
        stream.partSuperStart = stream.superIndex.size();
    }
    return true;
}

bool AviWriter::closePart()
{
    beginCheckpoint(true);
    const bool first = parts_.size() == 1;
    std::vector<SuperEntry> merged(streams_.size());
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const Stream& stream = streams_[i];
        if (!stream.partIndex.empty() &&
            !writeIndexChunk(stream, 0, stream.partIndex.size(), &merged[i].offset, &merged[i].size))
            return false;
        merged[i].duration = stream.ticks(0, stream.partIndex.size());
    }
    Part& part = parts_.back();
    part.moviEnd = pos_;
    if (first) {
        firstPartFrames_ = static_cast<std::uint32_t>(streams_[0].partIndex.size());
        if (!writeIdx1())
            return false;
    }
    part.end = pos_;
    if (!flushBuffer())
        return false;
    checkpointStep();
    // The part's small index chunks give way to the one just written.
    std::vector<std::size_t> stable;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        Stream& stream = streams_[i];
        stream.superIndex.resize(stream.partSuperStart);
        if (!stream.partIndex.empty())
            stream.superIndex.push_back(merged[i]);
        stream.indexedInPart = stream.partIndex.size();
        stable.push_back(stream.partSuperStart);
    }
    if (!patchHeaders(stable))
        return false;
    checkpointEnd_ = pos_;
    return true;
}

bool AviWriter::checkpoint()
{
    if (errno_ || finished_)
        return false;
    for (const Stream& stream : streams_) {
        if (stream.indexedInPart == stream.partIndex.size())
            continue;
        const std::size_t inPart = stream.superIndex.size() - stream.partSuperStart;
        if (inPart >= options_.checkpointsPerPart || stream.superIndex.size() >= options_.superIndexEntries) {
            for (const Stream& s : streams_)
                if (s.partSuperStart >= options_.superIndexEntries)
                    return fail(EFBIG); // no room left even for this part's merged index
            return closePart() && openPart();
        }
    }
    beginCheckpoint(false);
    std::vector<std::size_t> stable;
    if (!indexIntoReserves(true, stable) || !patchHeaders(stable))
        return false;
    checkpointEnd_ = pos_;
    return !holdsAPicture() || publish();
}

bool AviWriter::patch(std::uint64_t offset, const void* data, std::size_t size)
{
    if (const Error e = file_.handle().pwriteAll(data, size, offset)) {
        patching_ = true; // the headers may be half patched: back to the last checkpoint
        return fail(e.code);
    }
    checkpointStep();
    return true;
}

// Written in an order that leaves a consistent file between any two writes, so a process
// killed at any point leaves a file that reads up to its last checkpoint or to this one:
// first the sizes and totals, then the super indexes, stream by stream. New entries go in
// beyond the count in use, which then takes them in. When a part closes, its small index
// chunks give way to the merged one: that entry and the count change together in one write
// (it lies in the file's first pages for the first 240 parts), so no moment shows the part
// without an index or with both.
bool AviWriter::patchHeaders(const std::vector<std::size_t>& stableEntries)
{
    const Part& part = parts_.back();
    const auto riffSize = le32(size32(part.end - part.riffOffset - 8));
    const auto moviSize = le32(size32(part.moviEnd - part.moviOffset - 8));
    if (!patch(part.riffOffset + 4, riffSize.data(), 4) || !patch(part.moviOffset + 4, moviSize.data(), 4))
        return false;

    const Stream& video = streams_[0];
    const std::uint32_t firstFrames =
        parts_.size() == 1 && !idx1Written_ ? static_cast<std::uint32_t>(video.total) : firstPartFrames_;
    std::uint64_t rateBytes =
        static_cast<std::uint64_t>(video.maxChunk) * 1000000u / std::max<std::uint32_t>(format_.microSecPerFrame, 1);
    std::uint32_t maxChunk = 0;
    for (const Stream& stream : streams_) {
        maxChunk = std::max(maxChunk, stream.maxChunk);
        if (stream.unitBytes)
            rateBytes += static_cast<std::uint64_t>(options_.audio.sampleRate) * stream.unitBytes;
    }
    std::vector<std::uint8_t> avih;
    Bytes a{avih};
    a.u32(size32(rateBytes));
    a.u32(0);
    a.u32(kAvifIsInterleaved | (idx1Written_ ? kAvifHasIndex : 0));
    a.u32(firstFrames);
    a.u32(0);
    a.u32(static_cast<std::uint32_t>(streams_.size()));
    a.u32(maxChunk + 8);
    if (!patch(avihOffset_ + 4, avih.data(), avih.size()))
        return false;
    for (const Stream& stream : streams_) {
        const auto length = le32(size32(stream.total)), buffer = le32(stream.maxChunk + 8);
        if (!patch(stream.strhOffset + 32, length.data(), 4) || !patch(stream.strhOffset + 36, buffer.data(), 4))
            return false;
    }
    const auto total = le32(size32(video.total));
    if (!patch(dmlhOffset_, total.data(), 4))
        return false;
    for (std::size_t i = 0; i < streams_.size(); ++i)
        if (!patchSuperIndex(streams_[i], stableEntries[i]))
            return false;
    return true;
}

bool AviWriter::patchSuperIndex(Stream& stream, std::size_t stableEntries)
{
    const auto count = static_cast<std::uint32_t>(stream.superIndex.size());
    const std::size_t stable = std::min(stableEntries, stream.superIndex.size());
    const bool replacing = stream.superCountOnDisk > stable;
    std::vector<std::uint8_t> index;
    Bytes b{index};
    if (replacing) {
        b.u32(count);
        b.u32(stream.chunkId);
        b.zeros(12);
    }
    for (std::size_t i = replacing ? 0 : stable; i < stream.superIndex.size(); ++i) {
        b.u64(stream.superIndex[i].offset);
        b.u32(stream.superIndex[i].size);
        b.u32(stream.superIndex[i].duration);
    }
    if (replacing) {
        if (!patch(stream.indxOffset + 4, index.data(), index.size()))
            return false;
    } else {
        if (!index.empty() &&
            !patch(stream.indxOffset + kIndexHeaderSize + 16ull * stable, index.data(), index.size()))
            return false;
        const auto countBytes = le32(count);
        if (count != stream.superCountOnDisk && !patch(stream.indxOffset + 4, countBytes.data(), 4))
            return false;
    }
    stream.superCountOnDisk = count;
    return true;
}

bool AviWriter::finish()
{
    if (finished_)
        return !errno_;
    bool ok = !errno_;
    if (ok) {
        // Everything is indexed in its reserved room first: finishing the part needs more
        // room on the disk, and a disk that has none then still keeps every chunk.
        const bool unindexed = std::any_of(streams_.begin(), streams_.end(),
                                           [](const Stream& s) { return s.indexedInPart < s.partIndex.size(); });
        const bool superRoom = std::all_of(streams_.begin(), streams_.end(), [this](const Stream& s) {
            return s.superIndex.size() < options_.superIndexEntries;
        });
        if (unindexed && superRoom) {
            beginCheckpoint(false);
            std::vector<std::size_t> stable;
            ok = indexIntoReserves(false, stable) && patchHeaders(stable);
            if (ok)
                checkpointEnd_ = pos_;
        }
        // An AVIX part just opened and still empty is already complete as it stands.
        if (ok && (partHoldsChunks() || parts_.size() == 1))
            ok = closePart();
    }
    // A file with a picture gets its name even after a write error (it keeps what reached the
    // disk) or when it was not checkpointed since; one without any (nothing yet, or only the
    // empty chunks of lost frames, which no player can show) goes away with its descriptor.
    if (holdsAPicture() && !publish())
        ok = false;
    finished_ = true;
    if (const Error e = file_.handle().close(); e && ok)
        ok = fail(e.code);
    if (ok && holdsAPicture())
        loggedWriteError.store(0); // a file written whole ends a streak of write errors
    return ok;
}

bool AviWriter::publish()
{
    if (file_.published())
        return true;
    if (const Error e = file_.publish(options_.replaceTarget)) {
        publishErrno_ = e.code;
        return fail(e.code);
    }
    return true;
}

std::string AviWriter::logName() const
{
    return file_.published() ? file_.publishedPath() : file_.target() + " (not yet named)";
}

std::optional<std::uint64_t> AviWriter::freeDiskBytes() const
{
    struct statvfs info {};
    if (!file_.handle().valid() || ::fstatvfs(file_.handle().get(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

} // namespace capwindow
