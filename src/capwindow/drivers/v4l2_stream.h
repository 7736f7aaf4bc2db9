#pragma once
// The memory-mapped buffers of one V4L2 stream, from the request to STREAMON, and
// everything released again in the reverse order. Works with the single-planar capture
// API and the multi-planar one (a buffer of one or more separately mapped planes).
#include "capwindow/drivers/v4l2_io.h"

#include <linux/videodev2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace capwindow {

// A buffer the device filled, with where its image lies in each plane.
struct FilledBuffer {
    std::uint32_t index = 0;
    std::uint32_t flags = 0;
    std::uint32_t sequence = 0;
    timeval timestamp{};
    int planeCount = 0;
    struct Used {
        std::uint32_t offset = 0; // where the image starts in the plane
        std::uint32_t bytes = 0;  // bytes of image from there
    };
    std::array<Used, VIDEO_MAX_PLANES> used{};
};

class V4l2Stream {
public:
    struct Plane {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
    };

    // Requests `buffers` MMAP buffers of `type` (the device may grant another number),
    // maps and queues every one, and starts streaming. Null with *error set to the errno
    // of the failing call; whatever was done is undone.
    static std::unique_ptr<V4l2Stream> start(V4l2Io& io, int fd, v4l2_buf_type type, std::uint32_t buffers, int* error);

    // STREAMOFF, unmap, and give the buffers back to the device.
    ~V4l2Stream();
    V4l2Stream(const V4l2Stream&) = delete;
    V4l2Stream& operator=(const V4l2Stream&) = delete;

    std::size_t bufferCount() const { return buffers_.size(); }
    // The mapped planes of buffer `index`; empty for an index the stream does not have.
    std::span<const Plane> bufferPlanes(std::uint32_t index) const;

    // One filled buffer: 1 when `buffer` holds one, 0 when none is ready, -1 on an
    // error (errno set).
    int dequeue(FilledBuffer& buffer);
    // Gives a dequeued buffer back to the device; -1 on an error (errno set).
    int requeue(std::uint32_t index);

private:
    V4l2Stream(V4l2Io& io, int fd, v4l2_buf_type type) : io_(io), fd_(fd), type_(type) {}
    bool multiPlanar() const { return type_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }
    // A buffer description for QUERYBUF, QBUF and DQBUF; `planes` receives the planes.
    v4l2_buffer describe(std::uint32_t index, std::array<v4l2_plane, VIDEO_MAX_PLANES>& planes) const;

    V4l2Io& io_;
    int fd_;
    v4l2_buf_type type_;
    bool requested_ = false;
    bool streaming_ = false;
    std::vector<std::vector<Plane>> buffers_;
};

} // namespace capwindow
