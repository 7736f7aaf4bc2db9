#pragma once
// A JPEG compressor for a stream of frames of one size, through the libjpeg interface of
// libjpeg-turbo: from packed RGB/BGR rows or from Y, Cb, Cr planes, baseline, accurate DCT.
//
// Two choices differ from the library's defaults, both for more picture per byte:
// - quantisation by DeadZoneQuantiser: one flatter table for every component, and a dead
//   zone (see jpeg_quantiser.h);
// - Huffman tables fitted to the pictures: every `refreshInterval`-th frame (and the first,
//   and the first after a change of layout) is compressed with tables optimised for it, and
//   those tables, completed so that every symbol keeps a code, are reused for the frames up
//   to the next refresh. Optimising a frame costs a second pass over it, several times the
//   cost of the frame, so it is done only now and then. Every frame carries its tables and
//   stays a complete JPEG.
#include "capwindow/recording/encoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace capwindow {

class JpegCompressor {
public:
    static constexpr int kDefaultRefreshInterval = 64;

    explicit JpegCompressor(int quality, int refreshInterval = kDefaultRefreshInterval);
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // Packed rows of 3 bytes per pixel, B,G,R (bgr) or R,G,B; converted to 4:2:0.
    bool compressPacked(const std::uint8_t* rows, int stride, int width, int height, bool bgr, ByteBuffer& out,
                        std::size_t* size);

    // Planes of a picture sampled as the sampling factors say: luma hSamp x vSamp times the
    // chroma's (2x2 is 4:2:0, 1x1 is 4:4:4), or luma alone (components 1).
    struct Planes {
        const std::uint8_t* data[3] = {nullptr, nullptr, nullptr};
        int stride[3] = {0, 0, 0};
        int components = 3;
        int hSamp = 2, vSamp = 2;
    };
    // Each plane's rows must be readable up to the next multiple of 8 samples beyond the
    // plane's width (see paddedPlaneWidth), those samples repeating the last one; rows past
    // the bottom are taken from the last row.
    bool compressPlanes(const Planes& planes, int width, int height, ByteBuffer& out, std::size_t* size);

    // Width and height of plane `index` of a picture, and the row length it needs.
    static int planeWidth(int index, int width, int hSamp);
    static int planeHeight(int index, int height, int vSamp);
    static int paddedPlaneWidth(int index, int width, int hSamp);

    // False when the library could not be set up (out of memory): every frame is refused.
    bool isReady() const;

    // Frames compressed with the tables of the current measurement, for tests and benchmarks.
    int framesSinceRefresh() const;

    // How the last frame's dead zone was made (see jpeg_quantiser.h); the slower way can be
    // forced, to test and measure it beside the other.
    bool deadZoneInLibraryDivisors() const;
    void alwaysRequantise();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Repeats the last sample of each of `rows` rows of `width` samples up to `paddedWidth`.
void padRows(std::uint8_t* plane, int stride, int width, int paddedWidth, int rows);

} // namespace capwindow
