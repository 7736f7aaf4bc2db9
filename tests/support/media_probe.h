#pragma once
// Reading recorded files with independent tools (ffprobe, ffmpeg, mediainfo), never with our
// own writer's code, and making synthetic frames whose every pixel is known.
#include "capwindow/media/frame.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace mediaprobe {

struct CommandResult {
    int exitCode = -1;
    std::string out;
};

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a shell command; stdout only (stderr joins it when the command says 2>&1).
inline CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The text of a file a command wrote (its stderr, say), which is removed after.
inline std::string takeFileText(const std::string& path)
{
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[4096];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0)
            text.append(b, n);
        std::fclose(f);
    }
    std::filesystem::remove(path);
    return text;
}

// key=value lines from ffprobe's default writer without section wrappers.
inline std::map<std::string, std::string> keyValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && !values.count(line.substr(0, eq)))
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

struct StreamInfo {
    bool ok = false;
    std::string errors; // what ffprobe said on stderr
    std::string codec, tag;
    int width = 0, height = 0;
    std::string frameRate;    // r_frame_rate, e.g. "25/1"
    long long frames = -1;    // nb_frames from the headers
    double duration = -1;     // format duration, seconds
    std::vector<long long> pts; // of every non-empty packet, in frame periods (withPackets)
};

// Stream headers and duration; with `withPackets`, also reads every packet of the file.
inline StreamInfo probe(const std::string& path, bool withPackets = false, const std::string& demuxerOptions = "")
{
    StreamInfo info;
    const auto r = run("ffprobe -v error " + demuxerOptions + " -select_streams v:0 -show_entries "
                       "stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_frames:format=duration" +
                       std::string(withPackets ? ":packet=pts" : "") + " -of default=nw=1 " + quote(path) + " 2>" +
                       quote(path + ".err"));
    info.errors = takeFileText(path + ".err");
    auto v = keyValues(r.out);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("pts=", 0) == 0)
            info.pts.push_back(std::atoll(line.c_str() + 4));
    info.ok = r.exitCode == 0 && v.count("codec_name");
    info.codec = v["codec_name"];
    info.tag = v["codec_tag_string"];
    info.width = std::atoi(v["width"].c_str());
    info.height = std::atoi(v["height"].c_str());
    info.frameRate = v["r_frame_rate"];
    if (v.count("nb_frames") && v["nb_frames"] != "N/A")
        info.frames = std::atoll(v["nb_frames"].c_str());
    if (v.count("duration") && v["duration"] != "N/A")
        info.duration = std::atof(v["duration"].c_str());
    return info;
}

// The first sound stream as ffprobe reads its headers. ffprobe gives a PCM stream in AVI no
// duration of its own: it is the sample frames (nb_frames) over the rate.
struct AudioInfo {
    bool ok = false;
    std::string errors;
    std::string codec;
    int sampleRate = 0, channels = 0;
    long long samples = -1;
    double duration = -1;
};

inline AudioInfo probeAudio(const std::string& path, const std::string& demuxerOptions = "")
{
    AudioInfo info;
    const auto r = run("ffprobe -v error " + demuxerOptions + " -select_streams a:0 -show_entries "
                       "stream=codec_name,sample_rate,channels,nb_frames -of default=nw=1 " + quote(path) +
                       " 2>" + quote(path + ".aerr"));
    info.errors = takeFileText(path + ".aerr");
    auto v = keyValues(r.out);
    info.ok = r.exitCode == 0 && v.count("codec_name");
    info.codec = v["codec_name"];
    info.sampleRate = std::atoi(v["sample_rate"].c_str());
    info.channels = std::atoi(v["channels"].c_str());
    if (v.count("nb_frames") && v["nb_frames"] != "N/A" && info.sampleRate > 0) {
        info.samples = std::atoll(v["nb_frames"].c_str());
        info.duration = static_cast<double>(info.samples) / info.sampleRate;
    }
    return info;
}

// Every sample of the first sound stream, channels interleaved, as ffmpeg decodes it
// (16-bit, no conversion of rate or layout). `errors` gets what ffmpeg said.
inline std::vector<std::int16_t> decodeSamples(const std::string& path, const std::string& extra = "",
                                               std::string* errors = nullptr)
{
    const std::string errPath = path + ".samples.err";
    const auto r = run("ffmpeg -nostdin -v error " + extra + " -i " + quote(path) + " -map 0:a:0 -f s16le - 2>" +
                       quote(errPath));
    const std::string said = takeFileText(errPath);
    if (errors)
        *errors = said;
    std::vector<std::int16_t> samples(r.out.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(r.out[2 * i]) |
                                               static_cast<unsigned char>(r.out[2 * i + 1]) << 8);
    return samples;
}

// The first sound stream's PCM as GStreamer's avidemux hands it on, the second reader.
inline std::vector<std::int16_t> demuxSamplesGstreamer(const std::string& path)
{
    const std::string out = path + ".gst.pcm";
    run("gst-launch-1.0 -q filesrc location=" + quote(path) + " ! avidemux name=d d.audio_0 ! filesink location=" +
        quote(out) + " >/dev/null 2>&1");
    std::vector<std::int16_t> samples;
    if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
        std::uint8_t b[2];
        while (std::fread(b, 1, 2, f) == 2)
            samples.push_back(static_cast<std::int16_t>(b[0] | b[1] << 8));
        std::fclose(f);
    }
    std::filesystem::remove(out);
    return samples;
}

// Packets a full demux finds (ffprobe -count_packets reads the whole file).
inline long long countPackets(const std::string& path, std::string* errors = nullptr)
{
    const auto r = run("ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                       "-of default=nw=1:nk=1 " + quote(path) + " 2>&1");
    if (errors)
        *errors = r.out;
    // The count is the last line; anything before it is a complaint.
    const auto pos = r.out.find_last_of('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    return std::atoll(r.out.substr(pos == std::string::npos ? 0 : pos + 1).c_str());
}

// Every frame decoded to packed RGB24 by ffmpeg, in display order (repeated frames included
// when ffmpeg keeps the stream's constant rate).
inline std::vector<std::vector<std::uint8_t>> decodeRgb(const std::string& path, int width, int height,
                                                        const std::string& extra = "", std::string* errors = nullptr)
{
    const std::string errPath = path + ".decode.err";
    const auto r = run("ffmpeg -nostdin -v error " + extra + " -i " + quote(path) +
                       " -f rawvideo -pix_fmt rgb24 -vsync passthrough - 2>" + quote(errPath));
    const std::string said = takeFileText(errPath);
    if (errors)
        *errors = said;
    std::vector<std::vector<std::uint8_t>> frames;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
    for (std::size_t at = 0; at + bytes <= r.out.size(); at += bytes)
        frames.emplace_back(r.out.begin() + static_cast<long>(at), r.out.begin() + static_cast<long>(at + bytes));
    return frames;
}

// Every frame decoded to RGB24 by GStreamer (avidemux), the second independent reader. Its
// rows arrive padded to four bytes; the padding is dropped here.
inline std::vector<std::vector<std::uint8_t>> decodeRgbGstreamer(const std::string& path, int width, int height)
{
    const std::string out = path + ".gst.rgb";
    run("gst-launch-1.0 -q filesrc location=" + quote(path) + " ! avidemux ! decodebin ! videoconvert ! "
        "video/x-raw,format=RGB ! filesink location=" + quote(out) + " >/dev/null 2>&1");
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
        std::uint8_t b[1 << 16];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0)
            bytes.insert(bytes.end(), b, b + n);
        std::fclose(f);
    }
    std::filesystem::remove(out);
    const std::size_t row = static_cast<std::size_t>(width) * 3, stride = (row + 3) & ~std::size_t(3);
    const std::size_t frameSize = stride * static_cast<std::size_t>(height);
    for (std::size_t at = 0; at + frameSize <= bytes.size(); at += frameSize) {
        std::vector<std::uint8_t> frame;
        frame.reserve(row * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            frame.insert(frame.end(), bytes.begin() + static_cast<long>(at + y * stride),
                         bytes.begin() + static_cast<long>(at + y * stride + row));
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A picture made of four coloured quarters (red top-left, green top-right, blue bottom-left,
// white bottom-right) and, along the top, the frame number as 16 black/white cells.
struct Rgb {
    std::uint8_t r, g, b;
};

inline Rgb quarterColour(int x, int y, int width, int height)
{
    const bool right = x >= width / 2, bottom = y >= height / 2;
    if (!bottom)
        return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

constexpr int kCells = 16;

inline int cellSize(int width)
{
    return width / kCells;
}

inline Rgb patternPixel(int x, int y, int width, int height, std::uint32_t number)
{
    const int cell = cellSize(width);
    if (y < cell && x < cell * kCells) {
        const bool bit = (number >> (kCells - 1 - x / cell)) & 1;
        return bit ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }
    return quarterColour(x, y, width, height);
}

// Reads back the number drawn by patternPixel from a decoded RGB24 frame.
inline std::uint32_t readNumber(const std::vector<std::uint8_t>& rgb, int width)
{
    const int cell = cellSize(width);
    std::uint32_t n = 0;
    for (int i = 0; i < kCells; ++i) {
        const std::size_t at = (static_cast<std::size_t>(cell / 2) * width + i * cell + cell / 2) * 3;
        n = (n << 1) | (rgb[at + 1] > 128 ? 1u : 0u);
    }
    return n;
}

inline std::uint8_t clampByte(double v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// The pattern in a given pixel format (YUV formats in BT.601 limited range, as cameras send).
inline capwindow::MutableFramePtr makePatternFrame(capwindow::PixelFormat format, int width, int height,
                                                   std::uint32_t number, std::int64_t timestampUs)
{
    using capwindow::PixelFormat;
    auto frame = std::make_shared<capwindow::Frame>();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->timestampUs = timestampUs;
    frame->sequence = number;
    const std::size_t bytes = capwindow::frameBytes(format, width, height);
    frame->data.assign(bytes, 0);
    frame->size = bytes;
    auto yuv = [](Rgb c, double* y, double* u, double* v) {
        *y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
        *u = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255;
        *v = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255;
    };
    std::uint8_t* d = frame->data.data();
    const int cw = (width + 1) / 2;
    switch (format) {
    case PixelFormat::BGR24:
    case PixelFormat::RGB24:
        frame->stride = width * 3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgb c = patternPixel(x, y, width, height, number);
                std::uint8_t* p = d + (static_cast<std::size_t>(y) * width + x) * 3;
                p[0] = format == PixelFormat::BGR24 ? c.b : c.r;
                p[1] = c.g;
                p[2] = format == PixelFormat::BGR24 ? c.r : c.b;
            }
        break;
    case PixelFormat::YUYV:
        frame->stride = width * 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += 2) {
                double y0, u0, v0, y1, u1, v1;
                yuv(patternPixel(x, y, width, height, number), &y0, &u0, &v0);
                yuv(patternPixel(x + 1, y, width, height, number), &y1, &u1, &v1);
                std::uint8_t* p = d + static_cast<std::size_t>(y) * width * 2 + x * 2;
                p[0] = clampByte(y0);
                p[1] = clampByte((u0 + u1) / 2);
                p[2] = clampByte(y1);
                p[3] = clampByte((v0 + v1) / 2);
            }
        break;
    case PixelFormat::NV12:
    case PixelFormat::YU12: {
        frame->stride = width;
        std::uint8_t* uPlane = d + static_cast<std::size_t>(width) * height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double yy, u, v;
                yuv(patternPixel(x, y, width, height, number), &yy, &u, &v);
                d[static_cast<std::size_t>(y) * width + x] = clampByte(yy);
                if (y % 2 == 0 && x % 2 == 0) {
                    const std::size_t c = static_cast<std::size_t>(y / 2) * cw + x / 2;
                    if (format == PixelFormat::NV12) {
                        uPlane[2 * c] = clampByte(u);
                        uPlane[2 * c + 1] = clampByte(v);
                    } else {
                        uPlane[c] = clampByte(u);
                        uPlane[static_cast<std::size_t>(cw) * ((height + 1) / 2) + c] = clampByte(v);
                    }
                }
            }
        break;
    }
    case PixelFormat::MJPEG:
    case PixelFormat::H264: break;
    }
    return frame;
}

// The OpenDML index as a player that trusts it sees it: the super index in the stream header,
// the standard index chunks it points to, and the chunks they list. Walked here, apart from the
// writer's code, and checked at every step: each listed chunk must be in the file, with the
// stream's chunk id and the listed size.
struct IndexedChunk {
    std::uint64_t offset; // of the chunk's data
    std::uint32_t size;
    bool keyFrame;
};

struct OdmlIndex {
    bool ok = false;
    std::string problem;
    std::vector<IndexedChunk> chunks;
    std::uint64_t bytes = 0; // of all the chunks listed
};

inline std::vector<char> readFile(const std::string& path)
{
    std::vector<char> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[1 << 16];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0)
            bytes.insert(bytes.end(), b, b + n);
        std::fclose(f);
    }
    return bytes;
}

// `stream` counts the streams from 0; `unitBytes` is a sound stream's bytes per sample frame,
// in which its index durations count (0 for the picture, whose durations count chunks).
inline OdmlIndex readOdmlIndex(const std::vector<char>& file, int stream = 0, std::uint32_t unitBytes = 0)
{
    OdmlIndex index;
    const auto u32 = [&](std::uint64_t at) -> std::uint32_t {
        if (at + 4 > file.size())
            return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(file[at + i]);
        return v;
    };
    const auto tag = [&](std::uint64_t at) { return at + 4 <= file.size() ? std::string(&file[at], 4) : std::string(); };
    const auto fail = [&](const std::string& why) {
        index.problem = why;
        return index;
    };
    if (tag(0) != "RIFF" || tag(8) != "AVI ")
        return fail("not a RIFF AVI file");
    // Find the stream's 'indx': RIFF > LIST hdrl > LIST strl > indx.
    std::uint64_t indx = 0;
    int streamsSeen = -1;
    for (std::uint64_t at = 12, end = 12 + u32(16) + 8; at + 8 <= file.size() && at < end && !indx;) {
        if (tag(at) == "LIST" && tag(at + 8) == "hdrl") {
            end = at + 8 + u32(at + 4), at += 12;
        } else if (tag(at) == "LIST" && tag(at + 8) == "strl") {
            ++streamsSeen;
            at += 12;
        } else {
            if (tag(at) == "indx" && streamsSeen == stream)
                indx = at + 8;
            at += 8 + ((u32(at + 4) + 1) & ~1u);
        }
    }
    if (!indx)
        return fail("no super index");
    // The RIFF parts, each whole inside the file, and the movi list of each: every indexed frame
    // must lie in one of them (data after the last whole part is what a crash cut off).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> movis;
    for (std::uint64_t at = 0; at + 12 <= file.size() && tag(at) == "RIFF";) {
        const std::uint64_t end = at + 8 + u32(at + 4);
        if (end > file.size())
            return fail("RIFF part at " + std::to_string(at) + " runs past the end of the file");
        for (std::uint64_t c = at + 12; c + 12 <= end;) {
            const std::uint64_t next = c + 8 + ((u32(c + 4) + 1) & ~1u);
            if (tag(c) == "LIST" && tag(c + 8) == "movi") {
                if (next > end)
                    return fail("movi list runs past its RIFF part");
                movis.emplace_back(c + 12, c + 8 + u32(c + 4));
            }
            c = next;
        }
        at = end + (end & 1);
    }
    const auto inMovi = [&](std::uint64_t from, std::uint64_t to) {
        for (const auto& [start, end] : movis)
            if (from >= start && to <= end)
                return true;
        return false;
    };
    const std::uint32_t entries = u32(indx + 4), chunkId = u32(indx + 8);
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint64_t entry = indx + 24 + 16ull * e;
        const std::uint64_t ix = u32(entry) | static_cast<std::uint64_t>(u32(entry + 4)) << 32;
        const std::uint32_t duration = u32(entry + 12);
        if (ix + 32 > file.size() || tag(ix).substr(0, 2) != "ix")
            return fail("super index entry " + std::to_string(e) + " points at no index chunk");
        const std::uint32_t count = u32(ix + 12);
        const std::uint64_t base = u32(ix + 20) | static_cast<std::uint64_t>(u32(ix + 24)) << 32;
        if ((unitBytes == 0 && count != duration) || u32(ix + 16) != chunkId || ix + 32 + 8ull * count > file.size())
            return fail("index chunk " + std::to_string(e) + " is inconsistent");
        std::uint64_t chunkBytes = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t data = base + u32(ix + 32 + 8ull * i);
            const std::uint32_t size = u32(ix + 36 + 8ull * i);
            const std::uint32_t bytes = size & 0x7FFFFFFFu;
            if (data < 8 || data + bytes > file.size() || u32(data - 8) != chunkId || u32(data - 4) != bytes)
                return fail("index entry " + std::to_string(i) + " of chunk " + std::to_string(e) + " is not a frame");
            if (!inMovi(data - 8, data + bytes))
                return fail("indexed frame at " + std::to_string(data) + " lies outside every movi list");
            index.chunks.push_back({data, bytes, (size & 0x80000000u) == 0});
            chunkBytes += bytes;
        }
        if (unitBytes != 0 && chunkBytes != static_cast<std::uint64_t>(duration) * unitBytes)
            return fail("index chunk " + std::to_string(e) + " has a duration other than its samples");
        index.bytes += chunkBytes;
    }
    index.ok = true;
    return index;
}

inline bool haveTool(const std::string& tool)
{
    return run("command -v " + tool + " >/dev/null 2>&1").exitCode == 0;
}

// A fresh folder for one test's files, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        char pattern[] = "/tmp/avi-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

} // namespace mediaprobe
