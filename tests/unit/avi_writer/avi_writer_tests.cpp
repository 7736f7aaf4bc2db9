// The AVI writer's files as independent readers see them: whole, split into RIFF parts,
// with merged indexes, cut off at any byte after a checkpoint, and after an index overflow;
// with and without a sound stream, whose every sample is checked.
#include "support/media_probe.h"
#include "capwindow/recording/avi_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>

using namespace capwindow;
using namespace mediaprobe;

namespace {

constexpr int kW = 64, kH = 48;
constexpr std::uint32_t kPeriod = 40000;
constexpr std::uint32_t kSampleRate = 44100;
constexpr std::uint32_t kSamplesPerFrame = kSampleRate / 25;

// Sample k of channel c: a ramp that differs per channel, so a lost, repeated or swapped
// sample shows.
std::int16_t soundSample(std::uint64_t k, int c)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 7 + static_cast<std::uint64_t>(c) * 12345));
}

// The sound of frame i's period, handed over in two pieces of changing size.
bool writeSoundOfFrame(AviWriter& writer, std::uint32_t i, int channels)
{
    std::vector<std::uint8_t> pcm;
    for (std::uint64_t k = std::uint64_t(i) * kSamplesPerFrame; k < std::uint64_t(i + 1) * kSamplesPerFrame; ++k)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<std::uint16_t>(soundSample(k, c));
            pcm.push_back(static_cast<std::uint8_t>(v));
            pcm.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    const std::size_t split = (i * 389u) % kSamplesPerFrame * 2u * static_cast<std::size_t>(channels);
    return writer.writeAudio(pcm.data(), split) && writer.writeAudio(pcm.data() + split, pcm.size() - split);
}

// ffmpeg's decoded sound is the ramp from its first sample, channels interleaved.
void expectRamp(const std::vector<std::int16_t>& samples, int channels)
{
    ASSERT_EQ(samples.size() % static_cast<std::size_t>(channels), 0u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], soundSample(i / channels, static_cast<int>(i % channels))) << "sample value " << i;
}

// An uncompressed DIB frame (bottom-up BGR) showing `number`.
std::vector<std::uint8_t> dibFrame(std::uint32_t number)
{
    std::vector<std::uint8_t> dib(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Rgb c = patternPixel(x, y, kW, kH, number);
            std::uint8_t* p = dib.data() + (static_cast<std::size_t>(kH - 1 - y) * kW + x) * 3;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    return dib;
}

AviVideoFormat dibFormat()
{
    AviVideoFormat f;
    f.width = kW;
    f.height = kH;
    f.microSecPerFrame = kPeriod;
    f.compression = 0;
    f.bitCount = 24;
    f.sizeImage = kW * kH * 3;
    f.compressedChunks = false;
    return f;
}

// Frame i of a test recording is empty (a lost frame) when i % 7 == 3.
bool isEmptySlot(std::uint32_t i)
{
    return i % 7 == 3;
}

struct Written {
    std::uint32_t frames = 0;
    // After each checkpoint: file size and frames then in the file.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> checkpoints;
};

Written writeFile(const std::string& path, const AviWriterOptions& options, std::uint32_t frames,
                  std::uint32_t checkpointEvery, bool finish = true)
{
    Written w;
    Error error;
    auto writer = AviWriter::create(path, dibFormat(), options, &error);
    EXPECT_TRUE(writer) << error.text;
    if (!writer)
        return w;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto dib = dibFrame(i);
        if (options.audio.channels && !writeSoundOfFrame(*writer, i, options.audio.channels))
            return w;
        if (!writer->writeFrame(isEmptySlot(i) ? nullptr : dib.data(), isEmptySlot(i) ? 0 : dib.size(), true))
            return w;
        w.frames = i + 1;
        if ((i + 1) % checkpointEvery == 0) {
            if (!writer->checkpoint())
                return w;
            w.checkpoints.emplace_back(writer->bytesWritten(), w.frames);
        }
    }
    if (finish) {
        EXPECT_TRUE(writer->finish()) << writer->error().text;
    }
    return w;
}

std::vector<long long> packetTimes(const std::string& path, const std::string& demuxerOptions = "")
{
    return probe(path, true, demuxerOptions).pts;
}

std::vector<long long> expectedTimes(std::uint32_t frames)
{
    std::vector<long long> pts;
    for (std::uint32_t i = 0; i < frames; ++i)
        if (!isEmptySlot(i))
            pts.push_back(i);
    return pts;
}

// Every frame decodes to the number it was drawn with, colours the right way up.
void expectFramesShowTheirNumbers(const std::string& path, std::uint32_t frames)
{
    const auto decoded = decodeRgb(path, kW, kH);
    const auto expected = expectedTimes(frames);
    ASSERT_EQ(decoded.size(), expected.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        ASSERT_EQ(readNumber(decoded[i], kW), expected[i]) << "frame " << i;
        const std::uint8_t* bottomLeft = decoded[i].data() + (static_cast<std::size_t>(kH - 4) * kW + 4) * 3;
        ASSERT_EQ(bottomLeft[2], 255) << "bottom-left quarter is blue";
        ASSERT_EQ(bottomLeft[0], 0);
    }
}

struct PartCase {
    const char* name;
    AviWriterOptions options;
};

AviWriterOptions options(std::uint64_t partBytes, std::uint32_t superEntries, std::uint32_t perPart,
                         std::uint16_t channels = 0)
{
    AviWriterOptions o;
    o.audio.sampleRate = kSampleRate;
    o.audio.channels = channels;
    o.partBytes = partBytes;
    o.superIndexEntries = superEntries;
    o.checkpointsPerPart = perPart;
    o.writeBufferBytes = 32 << 10;
    o.indexRoomEntries = 12; // these files checkpoint every 9 or 10 frames
    return o;
}

} // namespace

class AviWriterParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(AviWriterParts, ReadsWholeWithCorrectTotals)
{
    TempDir dir;
    const auto path = dir.file("parts.avi");
    constexpr std::uint32_t kFrames = 300;
    writeFile(path, GetParam().options, kFrames, 10);

    const auto info = probe(path);
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_EQ(info.codec, "rawvideo");
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(info.height, kH);
    EXPECT_EQ(info.frameRate, "25/1");
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_NEAR(info.duration, kFrames * 0.04, 0.001);
    EXPECT_EQ(packetTimes(path), expectedTimes(kFrames));
    expectFramesShowTheirNumbers(path, kFrames);
    const auto index = readOdmlIndex(readFile(path));
    EXPECT_TRUE(index.ok) << index.problem;
    EXPECT_EQ(index.chunks.size(), kFrames);

    // The second reader agrees on the totals.
    const auto mi = run("mediainfo --Inform='Video;%FrameCount% %Width%x%Height%' " + quote(path)).out;
    EXPECT_EQ(mi.substr(0, mi.find('\n')), std::to_string(kFrames) + " 64x48");

    const int channels = GetParam().options.audio.channels;
    if (channels == 0) {
        EXPECT_FALSE(probeAudio(path).ok);
        return;
    }
    const auto audio = probeAudio(path);
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors, "");
    EXPECT_EQ(audio.codec, "pcm_s16le");
    EXPECT_EQ(audio.sampleRate, static_cast<int>(kSampleRate));
    EXPECT_EQ(audio.channels, channels);
    EXPECT_NEAR(audio.duration, kFrames * 0.04, 0.001) << "sound and picture of equal length";
    std::string errors;
    const auto samples = decodeSamples(path, "", &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(samples.size(), std::size_t(kFrames) * kSamplesPerFrame * channels);
    expectRamp(samples, channels);
    const auto soundIndex = readOdmlIndex(readFile(path), 1, 2u * channels);
    EXPECT_TRUE(soundIndex.ok) << soundIndex.problem;
    EXPECT_EQ(soundIndex.bytes, samples.size() * 2);
    EXPECT_EQ(demuxSamplesGstreamer(path), samples) << "GStreamer reads the same sound";
    const auto miSound = run("mediainfo --Inform='Audio;%SamplingRate% %Channel(s)% %SamplingCount%' " + quote(path)).out;
    EXPECT_EQ(miSound.substr(0, miSound.find('\n')), std::to_string(kSampleRate) + " " + std::to_string(channels) +
                                                          " " + std::to_string(kFrames * kSamplesPerFrame));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AviWriterParts,
    ::testing::Values(PartCase{"OnePart", options(1ull << 30, 4096, 600)},
                      PartCase{"ManyRiffParts", options(64 << 10, 4096, 600)},
                      PartCase{"IndexChunksMergedPerPart", options(1ull << 30, 16, 3)},
                      PartCase{"SmallPartsAndMerges", options(100 << 10, 24, 2)},
                      PartCase{"OnePartWithStereoSound", options(1ull << 30, 4096, 600, 2)},
                      PartCase{"ManyRiffPartsWithMonoSound", options(64 << 10, 4096, 600, 1)},
                      PartCase{"SmallPartsAndMergesWithSound", options(200 << 10, 24, 2, 2)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AviWriter, OldReadersFindEveryFrameThroughIdx1)
{
    TempDir dir;
    const auto path = dir.file("idx1.avi");
    writeFile(path, options(1ull << 30, 4096, 600, 2), 60, 10);
    EXPECT_EQ(packetTimes(path, "-use_odml 0"), expectedTimes(60));
    const auto samples = decodeSamples(path, "-use_odml 0");
    EXPECT_EQ(samples.size(), 60u * kSamplesPerFrame * 2);
    expectRamp(samples, 2);
}

// What a crash leaves: the file exactly as it is on disk at any moment of the recording
// (between checkpoints, halfway through gathered writes, across RIFF parts and index merges).
// It plays every frame up to its last checkpoint, indexed, and nothing is reported wrong.
class AviWriterLeftAtAnyMoment : public ::testing::TestWithParam<int> {};

TEST_P(AviWriterLeftAtAnyMoment, IsIndexedUpToItsLastCheckpoint)
{
    const int channels = GetParam();
    TempDir dir;
    const auto path = dir.file("live.avi");
    Error error;
    auto writer = AviWriter::create(path, dibFormat(), options(120 << 10, 64, 4, static_cast<std::uint16_t>(channels)), &error);
    ASSERT_TRUE(writer) << error.text;
    std::mt19937 random(11);
    struct Snapshot {
        std::vector<char> bytes;
        std::uint32_t checkpointed; // at least this many frames are indexed (closing a part indexes too)
        std::uint32_t written;
    };
    std::vector<Snapshot> snapshots;
    std::uint32_t checkpointed = 0;
    for (std::uint32_t i = 0; i < 200; ++i) {
        const auto dib = dibFrame(i);
        if (channels) {
            ASSERT_TRUE(writeSoundOfFrame(*writer, i, channels));
        }
        ASSERT_TRUE(writer->writeFrame(isEmptySlot(i) ? nullptr : dib.data(), isEmptySlot(i) ? 0 : dib.size(), true));
        if ((i + 1) % 9 == 0) {
            ASSERT_TRUE(writer->checkpoint());
            checkpointed = i + 1;
        }
        if (checkpointed > 0 && random() % 8 == 0)
            snapshots.push_back({readFile(path), checkpointed, i + 1});
    }
    ASSERT_GE(snapshots.size(), 12u);
    for (const auto& snapshot : snapshots) {
        SCOPED_TRACE("file of " + std::to_string(snapshot.bytes.size()) + " bytes, " +
                     std::to_string(snapshot.checkpointed) + " frames checkpointed");
        const auto copy = dir.file("crashed.avi");
        std::ofstream(copy, std::ios::binary | std::ios::trunc)
            .write(snapshot.bytes.data(), static_cast<std::streamsize>(snapshot.bytes.size()));
        const auto info = probe(copy, true);
        ASSERT_TRUE(info.ok) << info.errors;
        EXPECT_EQ(info.errors, "");
        const auto all = expectedTimes(200);
        ASSERT_GE(info.pts.size(), expectedTimes(snapshot.checkpointed).size());
        EXPECT_TRUE(std::equal(info.pts.begin(), info.pts.end(), all.begin()));
        // Indexed, not merely found by scanning: the OpenDML index lists every checkpointed
        // frame, and the headers' duration agrees with it.
        const auto index = readOdmlIndex(snapshot.bytes);
        EXPECT_TRUE(index.ok) << index.problem;
        EXPECT_GE(index.chunks.size(), snapshot.checkpointed);
        EXPECT_LE(index.chunks.size(), snapshot.written);
        EXPECT_NEAR(info.duration, index.chunks.size() * 0.04, 0.001);
        if (channels == 0)
            continue;
        // The sound too: every checkpointed sample indexed and decoded, in order, none extra.
        const std::uint32_t unit = 2u * static_cast<std::uint32_t>(channels);
        const auto soundIndex = readOdmlIndex(snapshot.bytes, 1, unit);
        EXPECT_TRUE(soundIndex.ok) << soundIndex.problem;
        EXPECT_GE(soundIndex.bytes, std::uint64_t(snapshot.checkpointed) * kSamplesPerFrame * unit);
        EXPECT_LE(soundIndex.bytes, std::uint64_t(snapshot.written) * kSamplesPerFrame * unit);
        std::string errors;
        const auto samples = decodeSamples(copy, "", &errors);
        EXPECT_EQ(errors, "");
        EXPECT_GE(samples.size(), std::size_t(snapshot.checkpointed) * kSamplesPerFrame * channels);
        expectRamp(samples, channels);
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, AviWriterLeftAtAnyMoment, ::testing::Values(0, 2),
                         [](const auto& param) { return param.param ? std::string("WithSound") : std::string("Silent"); });

// A finished file cut short (a copy that broke off) still opens cleanly and plays from the
// start as far as its frames reach.
TEST(AviWriter, FinishedFileCutShortStillPlaysItsBeginning)
{
    TempDir dir;
    const auto path = dir.file("whole.avi");
    writeFile(path, options(120 << 10, 64, 4), 120, 9);
    const auto bytes = readFile(path);
    for (const double fraction : {0.2, 0.45, 0.7, 0.95}) {
        const auto cut = static_cast<std::size_t>(bytes.size() * fraction);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const auto copy = dir.file("cut.avi");
        std::ofstream(copy, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(cut));
        const auto info = probe(copy, true);
        ASSERT_TRUE(info.ok) << info.errors;
        const auto all = expectedTimes(120);
        EXPECT_GE(info.pts.size(), all.size() * (fraction - 0.1));
        EXPECT_TRUE(std::equal(info.pts.begin(), info.pts.end(), all.begin()));
    }
}

// When the super index has no room left, the writer stops with an error and the file holds
// every frame up to the last checkpoint that fitted.
TEST(AviWriter, FullIndexEndsWithAPlayableFile)
{
    TempDir dir;
    const auto path = dir.file("full.avi");
    Error error;
    auto writer = AviWriter::create(path, dibFormat(), options(1ull << 30, 4, 1), &error);
    ASSERT_TRUE(writer) << error.text;
    std::uint32_t indexed = 0;
    bool ok = true;
    for (std::uint32_t i = 0; i < 100 && ok; ++i) {
        const auto dib = dibFrame(i);
        ok = writer->writeFrame(isEmptySlot(i) ? nullptr : dib.data(), isEmptySlot(i) ? 0 : dib.size(), true);
        if (ok && (i + 1) % 5 == 0 && (ok = writer->checkpoint()))
            indexed = i + 1;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(writer->failed());
    EXPECT_FALSE(writer->finish());
    writer.reset();
    const auto info = probe(path);
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_GE(indexed, 5u);
    EXPECT_EQ(packetTimes(path), expectedTimes(indexed));
}

// A file gets its name with its first picture: the empty chunks of lost frames alone (a
// monitoring segment stopped before its H.264 camera's first IDR, say) make no file that a
// player could open, with sound or without. Lost frames before the first picture stay in it.
TEST(AviWriter, LostFramesAloneMakeNoFileAndAPictureAfterThemNamesIt)
{
    for (const std::uint16_t channels : {0, 2}) {
        SCOPED_TRACE(channels ? "with sound" : "silent");
        TempDir dir;
        const std::string path = dir.file("segment.avi");
        Error error;
        auto writer = AviWriter::create(path, dibFormat(), options(1ull << 30, 64, 64, channels), &error);
        ASSERT_TRUE(writer) << error.text;
        for (std::uint32_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(writer->writeFrame(nullptr, 0, false));
            ASSERT_TRUE(!channels || writeSoundOfFrame(*writer, i, channels));
        }
        ASSERT_TRUE(writer->checkpoint());
        EXPECT_EQ(writer->publishedPath(), "");
        EXPECT_FALSE(std::filesystem::exists(path));

        auto lostOnly = AviWriter::create(dir.file("lost.avi"), dibFormat(), options(1ull << 30, 64, 64, channels), &error);
        ASSERT_TRUE(lostOnly) << error.text;
        ASSERT_TRUE(lostOnly->writeFrame(nullptr, 0, false));
        ASSERT_TRUE(lostOnly->finish());
        EXPECT_EQ(lostOnly->publishedPath(), "");
        EXPECT_FALSE(std::filesystem::exists(dir.file("lost.avi")));

        const auto dib = dibFrame(3);
        ASSERT_TRUE(writer->writeFrame(dib.data(), dib.size(), true));
        ASSERT_TRUE(writer->checkpoint());
        EXPECT_EQ(writer->publishedPath(), path);
        ASSERT_TRUE(writer->finish());
        EXPECT_EQ(packetTimes(path), std::vector<long long>{3}) << "the picture at its own time";
    }
}

TEST(AviWriter, CreateFailsForAMissingFolder)
{
    Error error;
    EXPECT_FALSE(AviWriter::create("/nonexistent-folder/x.avi", dibFormat(), {}, &error));
    EXPECT_TRUE(error);
}

namespace {

// Files written while this process may not write past `bytes` (RLIMIT_FSIZE); the limit is
// lifted again when it goes. A write past it fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes)
    {
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

// Writes frames (with sound when asked) until the writer refuses one; every 9th is
// checkpointed. Returns how many it accepted.
std::uint32_t writeUntilRefused(AviWriter& writer, int channels, std::uint32_t most = 400)
{
    for (std::uint32_t i = 0; i < most; ++i) {
        const auto dib = dibFrame(i);
        if (channels && !writeSoundOfFrame(writer, i, channels))
            return i;
        if (!writer.writeFrame(isEmptySlot(i) ? nullptr : dib.data(), isEmptySlot(i) ? 0 : dib.size(), true))
            return i;
        if ((i + 1) % 9 == 0 && !writer.checkpoint())
            return i + 1;
    }
    return most;
}

void expectPlaysFrames(const std::string& path, std::uint32_t frames)
{
    const auto info = probe(path, true);
    ASSERT_TRUE(info.ok) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_EQ(info.pts, expectedTimes(frames));
    const auto index = readOdmlIndex(readFile(path));
    EXPECT_TRUE(index.ok) << index.problem;
    EXPECT_EQ(index.chunks.size(), frames);
    EXPECT_NEAR(info.duration, frames * 0.04, 0.001);
}

} // namespace

// A write that fails where the writer did not expect it (a disk another program filled, here
// a file-size limit set after the file was made) keeps every frame that was accepted before
// it: the index goes into the room reserved ahead of the frames, and the file is cut after
// the last whole frame. Limits fall between checkpoints, inside a frame, in a new RIFF part.
class AviWriterWriteFails : public ::testing::TestWithParam<std::tuple<int, std::uint64_t>> {};

TEST_P(AviWriterWriteFails, KeepsEveryFrameWrittenBeforeIt)
{
    const auto [channels, limit] = GetParam();
    TempDir dir;
    const auto path = dir.file("cut.avi");
    Error error;
    auto writer = AviWriter::create(path, dibFormat(), options(120 << 10, 64, 4, std::uint16_t(channels)), &error);
    ASSERT_TRUE(writer) << error.text;
    std::uint32_t accepted = 0;
    {
        const FileSizeLimit limited(limit);
        accepted = writeUntilRefused(*writer, channels);
        ASSERT_TRUE(writer->failed()) << "the limit of " << limit << " bytes was never reached";
        EXPECT_EQ(writer->error().code, EFBIG);
        EXPECT_FALSE(writer->finish());
    }
    writer.reset();
    EXPECT_EQ(std::filesystem::path(path).filename(), "cut.avi") << "named at its first frame";
    EXPECT_LE(std::filesystem::file_size(path), limit);
    // A checkpoint that fails counts its frames as accepted: they were written all the same.
    expectPlaysFrames(path, accepted);
    if (channels) {
        std::string errors;
        const auto samples = decodeSamples(path, "", &errors);
        EXPECT_EQ(errors, "");
        EXPECT_GE(samples.size(), std::size_t(accepted) * kSamplesPerFrame * channels);
        expectRamp(samples, channels);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, AviWriterWriteFails,
                         ::testing::Combine(::testing::Values(0, 2),
                                            ::testing::Values(40'000, 77'777, 150'001, 333'333)));

// A limit the writer knows from the start is never written into: the last frame that leaves
// room to finish is the last one, and the file is finished as usual, old-style index included.
TEST(AviWriter, StopsBeforeAKnownFileSizeLimit)
{
    TempDir dir;
    const auto path = dir.file("limited.avi");
    constexpr std::uint64_t kLimit = 400'000;
    std::uint32_t accepted = 0;
    {
        const FileSizeLimit limited(kLimit);
        Error error;
        auto writer = AviWriter::create(path, dibFormat(), options(1 << 30, 64, 600, 2), &error);
        ASSERT_TRUE(writer) << error.text;
        accepted = writeUntilRefused(*writer, 2);
        EXPECT_TRUE(writer->sizeLimitReached());
        EXPECT_FALSE(writer->failed());
        EXPECT_TRUE(writer->finish()) << writer->error().text;
    }
    EXPECT_GT(accepted, 20u);
    EXPECT_LE(std::filesystem::file_size(path), kLimit);
    expectPlaysFrames(path, accepted);
    EXPECT_EQ(packetTimes(path, "-use_odml 0"), expectedTimes(accepted)) << "idx1 lists every frame";
}

// A monitoring segment's mark and every file's creation date sit in the header, where
// ffprobe, GStreamer and MediaInfo pass over the one they do not know and still read every frame.
TEST(AviWriter, HeaderCarriesTheSegmentMarkAndTheCreationDate)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir dir;
    const auto path = dir.file("marked.avi");
    AviWriterOptions o = options(1ull << 30, 4096, 600, 2);
    capture::SegmentMark mark;
    for (std::size_t i = 0; i < mark.token.size(); ++i)
        mark.token[i] = std::uint8_t(0xA0 + i);
    mark.order = 0x1'0000'0007ull;
    o.segmentMark = mark;
    o.startedAt = 1'797'588'305; // 2026-12-18 10:05:05 UTC
    writeFile(path, o, 30, 10);

    const auto bytes = readFile(path);
    const auto found = capture::findSegmentMark(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                std::min(bytes.size(), capture::kSegmentMarkSearchBytes));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, mark);

    EXPECT_EQ(packetTimes(path), expectedTimes(30));
    EXPECT_EQ(decodeSamples(path).size(), 30u * kSamplesPerFrame * 2);
    const auto tags = keyValues(run("ffprobe -v error -show_entries format_tags=date -of default=nw=1 " + quote(path)).out);
    EXPECT_EQ(tags.count("TAG:date") ? tags.at("TAG:date") : std::string(), "2026-12-18 10:05:05");
    // GStreamer reads as many pictures as from the same file without the mark.
    const auto plain = dir.file("plain.avi");
    AviWriterOptions unmarked = o;
    unmarked.segmentMark.reset();
    writeFile(plain, unmarked, 30, 10);
    const auto pictures = decodeRgbGstreamer(path, kW, kH);
    EXPECT_FALSE(pictures.empty());
    EXPECT_EQ(pictures.size(), decodeRgbGstreamer(plain, kW, kH).size());
    if (haveTool("mediainfo")) {
        const auto info = run("mediainfo --Inform='Video;%FrameCount%' " + quote(path));
        EXPECT_EQ(std::atoi(info.out.c_str()), 30);
    }

    // Without a mark no such chunk; the date is always there.
    const auto plainBytes = readFile(plain);
    EXPECT_FALSE(capture::findSegmentMark(reinterpret_cast<const std::uint8_t*>(plainBytes.data()), plainBytes.size()));
    EXPECT_NE(std::string(plainBytes.data(), plainBytes.size()).find("ICRD"), std::string::npos);
}
