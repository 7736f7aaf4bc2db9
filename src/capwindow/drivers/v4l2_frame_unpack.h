#pragma once
// Turns an image as a V4L2 device delivered it (its fourcc, its row padding, in one memory
// plane or in one per colour plane) into a tightly packed frame of the engine's format for
// that fourcc (pixelFormatFromFourcc). The engine's own formats are copied; the other
// camera formats are rearranged into their engine twin without loss (UYVY, NV21, YV12,
// GREY) or converted (RGB565 to BGR24; Bayer mosaics demosaiced to RGB24 by libswscale).
//
// Nothing is read outside the planes given: an image whose planes are too small for its
// size and rows is refused. One unpacker per capture thread (it keeps a scaler context).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace capwindow {

struct DevicePlane {
    const std::uint8_t* data = nullptr;
    std::size_t bytes = 0;         // bytes of the image in this plane (bytesused)
    std::uint32_t bytesPerLine = 0; // 0 or less than a row: rows are tightly packed
};

struct DeviceImage {
    std::uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    // GREY samples span 0-255 (the device says full range); otherwise 16-235 as for
    // every other luma of the engine.
    bool fullRange = false;
};

class V4l2FrameUnpacker {
public:
    V4l2FrameUnpacker();
    ~V4l2FrameUnpacker();
    V4l2FrameUnpacker(const V4l2FrameUnpacker&) = delete;
    V4l2FrameUnpacker& operator=(const V4l2FrameUnpacker&) = delete;

    // Writes frameBytes(engine format, width, height) bytes to dst. False when the fourcc
    // is not a raw format the engine takes, the size is out of range, or the planes do
    // not hold the image.
    bool unpack(const DeviceImage& image, std::span<const DevicePlane> planes, std::uint8_t* dst);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace capwindow
