#pragma once
// H.264 as a camera sends it, of numbered pictures (media_probe.h's pattern, the number
// readable with readNumber after decoding): one Annex B access unit per frame, no B-frames,
// an IDR with its parameter sets every `gop` frames or when asked for one. Encoded with
// libavcodec (libx264 where present).
#include "capwindow/media/media_types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace testsupport {

class H264Camera {
public:
    H264Camera(int width, int height, int gop);
    ~H264Camera();
    // False when this machine's libavcodec has no H.264 encoder.
    bool ready() const;
    // The access unit of the picture showing `number`; an IDR when `idr` (else when due).
    std::vector<std::uint8_t> encode(std::uint32_t number, bool idr = false);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct H264Clip {
    std::vector<std::vector<std::uint8_t>> units; // access unit i shows number i
    std::vector<bool> idr;                        // which access units hold an IDR
};
// Empty when there is no H.264 encoder.
H264Clip encodeNumberedH264(int width, int height, int frames, int gop);

// The clip the H.264 tests read: kClipWidth x kClipHeight, three groups of kClipGop pictures,
// encoded once on first use. Empty when there is no H.264 encoder.
constexpr int kClipWidth = 160, kClipHeight = 120, kClipGop = 10;
const H264Clip& numberedClip();

// A camera's frame of the clip's size that carries `unit`.
capwindow::MutableFramePtr clipFrame(const std::vector<std::uint8_t>& unit, std::uint64_t sequence);

// The number a decoded YU12 or BGR24 picture shows (readNumber looks at green, which luma
// follows).
std::uint32_t numberShown(const capwindow::Frame& picture);

// The access unit without its SPS and PPS NAL units (a camera that sends them only at the
// start of its stream).
std::vector<std::uint8_t> withoutParameterSets(const std::vector<std::uint8_t>& unit);

} // namespace testsupport
