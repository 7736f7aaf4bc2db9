#pragma once
// The memory-mapped buffers of one V4L2 stream, from the request to STREAMON, and
// everything released again in the reverse order.
#include "capwindow/drivers/v4l2_io.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace capwindow {

class V4l2Stream {
public:
    // Requests `buffers` MMAP buffers (the device may grant another number), maps and
    // queues every one, and starts streaming. Null with *error set to the errno of the
    // failing call; whatever was done is undone.
    static std::unique_ptr<V4l2Stream> start(V4l2Io& io, int fd, std::uint32_t buffers, int* error);

    // STREAMOFF, unmap, and give the buffers back to the device.
    ~V4l2Stream();
    V4l2Stream(const V4l2Stream&) = delete;
    V4l2Stream& operator=(const V4l2Stream&) = delete;

    std::size_t bufferCount() const { return buffers_.size(); }
    // The mapped bytes of buffer `index`; null for an index the stream does not have.
    const std::uint8_t* bufferData(std::uint32_t index, std::size_t* length) const;

    // One filled buffer: 1 when `buffer` holds one, 0 when none is ready, -1 on an
    // error (errno set).
    int dequeue(v4l2_buffer& buffer);
    // Gives a dequeued buffer back to the device; -1 on an error (errno set).
    int requeue(v4l2_buffer& buffer);

private:
    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
    };

    V4l2Stream(V4l2Io& io, int fd) : io_(io), fd_(fd) {}

    V4l2Io& io_;
    int fd_;
    bool requested_ = false;
    bool streaming_ = false;
    std::vector<Mapping> buffers_;
};

} // namespace capwindow
