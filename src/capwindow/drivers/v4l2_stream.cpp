#include "capwindow/drivers/v4l2_stream.h"

#include <cerrno>

namespace capwindow {

std::unique_ptr<V4l2Stream> V4l2Stream::start(V4l2Io& io, int fd, std::uint32_t buffers, int* error)
{
    std::unique_ptr<V4l2Stream> stream(new V4l2Stream(io, fd));
    auto fail = [&](int code) {
        *error = code;
        stream.reset(); // releases in reverse order
        return nullptr;
    };

    v4l2_requestbuffers request{};
    request.count = buffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (io.ioctl(fd, VIDIOC_REQBUFS, &request) != 0)
        return fail(errno);
    stream->requested_ = true;
    if (request.count == 0)
        return fail(ENOMEM);

    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (io.ioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0)
            return fail(errno);
        void* address = io.mmap(fd, buffer.length, buffer.m.offset);
        if (!address)
            return fail(errno);
        stream->buffers_.push_back({address, buffer.length});
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (io.ioctl(fd, VIDIOC_QBUF, &buffer) != 0)
            return fail(errno);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(fd, VIDIOC_STREAMON, &type) != 0)
        return fail(errno);
    stream->streaming_ = true;
    return stream;
}

V4l2Stream::~V4l2Stream()
{
    // After an unplug these calls fail with ENODEV; the kernel frees what is left when
    // the descriptor closes, so the errors are of no consequence.
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        io_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapping& mapping : buffers_)
        io_.munmap(mapping.address, mapping.length);
    buffers_.clear();
    if (requested_) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        io_.ioctl(fd_, VIDIOC_REQBUFS, &request);
    }
}

const std::uint8_t* V4l2Stream::bufferData(std::uint32_t index, std::size_t* length) const
{
    if (index >= buffers_.size())
        return nullptr;
    *length = buffers_[index].length;
    return static_cast<const std::uint8_t*>(buffers_[index].address);
}

int V4l2Stream::dequeue(v4l2_buffer& buffer)
{
    buffer = v4l2_buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (io_.ioctl(fd_, VIDIOC_DQBUF, &buffer) == 0)
        return 1;
    return errno == EAGAIN ? 0 : -1;
}

int V4l2Stream::requeue(v4l2_buffer& buffer)
{
    buffer.bytesused = 0;
    buffer.flags = 0;
    return io_.ioctl(fd_, VIDIOC_QBUF, &buffer);
}

} // namespace capwindow
