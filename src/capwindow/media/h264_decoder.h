#pragma once
// Pictures from a camera's H.264 stream, decoded with libavcodec.
//
// Decoding is stateful: one decoder per stream, fed every access unit in order from one
// thread. Pictures come out only from the first IDR on (a decoder that joins a stream in the
// middle waits for the next one), and a damaged access unit yields nothing.
#include "capwindow/media/frame.h"

#include <memory>

namespace capwindow {

class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Feeds one access unit (an H264 frame). True when a picture came out: then *picture is
    // a frame from `pool` in `format` (BGR24, or YU12 in limited range as frame.h has it),
    // of the size the stream says, with the access unit's timestamp and sequence numbers.
    bool decode(const Frame& unit, PixelFormat format, FramePool& pool, MutableFramePtr* picture);

    // Forgets the stream: the next access unit starts a new one (decoding every picture again).
    void reset();

    // From now on only IDR pictures are decoded (the others are skipped, cheaply).
    void decodeKeyFramesOnly();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The preview's pictures of a stream, made on one thread: H.264 access units are decoded in
// order into YU12 pictures (a new stream, sequence 0, starts a new decoder), every other frame
// is its own picture.
//
// The preview's decoding must stay a small share of the machine: a stream whose decoding takes
// more than `budget` of the time its frames span (after a second of them) is shown by its IDR
// pictures only, until a new stream starts.
class PreviewPictures {
public:
    explicit PreviewPictures(double budget = 0.25) : budget_(budget) {}

    // The picture to show for this frame; null while an H.264 stream has none yet.
    FramePtr pictureOf(const FramePtr& frame);
    // Frames of the stream were not passed on (the preview was off): the next frame starts
    // anew, as a new stream does (an H.264 picture again from the next IDR).
    void restart() { restartPending_ = true; }
    bool keyFramesOnly() const { return keyFramesOnly_; }

private:
    void weigh(const Frame& frame, std::int64_t decodeUs);

    double budget_;
    H264Decoder decoder_;
    FramePool pool_{4};
    bool keyFramesOnly_ = false;
    bool restartPending_ = true;
    std::int64_t firstTimestampUs_ = 0;
    std::int64_t decodeUs_ = 0; // spent decoding this stream so far
};

} // namespace capwindow
