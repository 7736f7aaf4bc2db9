#pragma once
// How the program encodes H.264: which libavcodec encoder, with which options. A hardware
// encoder (VAAPI, V4L2 memory-to-memory) is tried once per process, on the first H.264
// recording or when the codecs are listed; when none works, x264 encodes in software and one
// log line says so. x264 runs without look-ahead or B-frames, so each frame's packet comes
// out as the frame goes in (the recorder stores one chunk per frame, in order), with its
// parameter sets before every IDR: each file, and each key frame, decodes on its own.
#include "capwindow/recording/compression.h"

#include <string>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVBufferRef;
struct AVDictionary;

namespace capwindow {

// x264's preset for a speed step.
const char* x264Preset(H264Speed speed);

// A key frame at least this often, so a player can seek; every file starts with one.
inline constexpr int kH264KeyFrameSeconds = 2;

// The hardware encoders libavcodec has, and whether each opened on this machine (the probe
// runs once; later calls give its result).
struct HardwareEncoder {
    std::string name;      // libavcodec's name, "h264_vaapi"
    std::string label;     // "VAAPI"
    bool works = false;
    std::string why;       // why it did not, when it did not
};
const std::vector<HardwareEncoder>& probeHardwareH264();
// Whether libavcodec has x264, the software encoder.
bool x264Available();

// What configureH264 decided beyond the context: whether the encoder is hardware, the
// format the frames are handed over in, and for VAAPI the device surfaces they are uploaded
// to first (owned by the caller).
struct H264Plan {
    const AVCodec* codec = nullptr;
    bool hardware = false;
    int softwareFormat = -1; // an AVPixelFormat
    AVBufferRef* hwFrames = nullptr;
};

// The encoder a recording tries first: the first hardware one that works here when the
// settings allow it (or unless `softwareOnly`), else x264; null when there is neither.
const AVCodec* h264EncoderFor(const CompressionSettings& settings, bool softwareOnly);
// Fills `ctx`, made for that encoder with its size and time base set, and the encoder's
// private options; false (with why) when it cannot be used.
bool configureH264(const CompressionSettings& settings, AVCodecContext* ctx, AVDictionary** options, H264Plan* plan,
                   std::string* why);

// Sets libav's own messages to errors only, once: x264 writes several lines for each file.
void quietLibavLog();

} // namespace capwindow
