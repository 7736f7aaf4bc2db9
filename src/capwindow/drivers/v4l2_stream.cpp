/*
 * Runs V4L2's memory-mapped streaming cycle on a descriptor that the caller opened and must keep
 * open for the stream's lifetime. Starting requests buffers, maps them, queues them and only then
 * turns streaming on, recording each stage so that the destructor can undo a partial start as well
 * as a complete one. After that a buffer circulates: dequeue hands it to the caller, bufferPlanes
 * gives its mapped memory, and requeue returns it to the device. One description builder serves
 * both capture APIs, which differ in where plane sizes and offsets are kept.
 */
#include "capwindow/drivers/v4l2_stream.h"

#include <algorithm>
#include <cerrno>

namespace capwindow {

v4l2_buffer V4l2Stream::describe(std::uint32_t index, std::array<v4l2_plane, VIDEO_MAX_PLANES>& planes) const
{
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = type_;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (multiPlanar()) {
        planes = {};
        // The kernel reads and writes the plane array through this pointer, so the caller's array
        // must outlive the ioctl.
        buffer.m.planes = planes.data();
        // In the multi-planar API length counts entries of the plane array, not bytes; here it is
        // the array's full capacity.
        buffer.length = VIDEO_MAX_PLANES;
    }
    return buffer;
}

std::unique_ptr<V4l2Stream> V4l2Stream::start(V4l2Io& io, int fd, v4l2_buf_type type, std::uint32_t buffers, int* error)
{
    std::unique_ptr<V4l2Stream> stream(new V4l2Stream(io, fd, type));
    // errno is passed by value before the reset, because the cleanup's own system calls may
    // overwrite it.
    auto fail = [&](int code) {
        *error = code;
        stream.reset(); // releases in reverse order
        return nullptr;
    };

    v4l2_requestbuffers request{};
    request.count = buffers;
    request.type = type;
    request.memory = V4L2_MEMORY_MMAP;
    if (io.ioctl(fd, VIDIOC_REQBUFS, &request) != 0)
        return fail(errno);
    // Set before the count is checked, so every later failure also releases the request.
    stream->requested_ = true;
    if (request.count == 0)
        return fail(ENOMEM);

    std::array<v4l2_plane, VIDEO_MAX_PLANES> planes{};
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer = stream->describe(index, planes);
        if (io.ioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0)
            return fail(errno);
        // The entry joins buffers_ before its planes are mapped, so if the second plane fails, the
        // destructor still finds and unmaps the first.
        std::vector<Plane>& mapped = stream->buffers_.emplace_back();
        const std::uint32_t count = stream->multiPlanar() ? buffer.length : 1;
        if (count == 0 || count > VIDEO_MAX_PLANES)
            return fail(EINVAL);
        for (std::uint32_t p = 0; p < count; ++p) {
            const std::size_t length = stream->multiPlanar() ? planes[p].length : buffer.length;
            const std::int64_t offset = stream->multiPlanar() ? planes[p].m.mem_offset : buffer.m.offset;
            void* address = io.mmap(fd, length, offset);
            if (!address)
                return fail(errno);
            mapped.push_back({static_cast<const std::uint8_t*>(address), length});
        }
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer = stream->describe(index, planes);
        // QUERYBUF was given the array's capacity; queuing passes the number of planes actually
        // mapped for this buffer.
        if (stream->multiPlanar())
            buffer.length = static_cast<std::uint32_t>(stream->buffers_[index].size());
        if (io.ioctl(fd, VIDIOC_QBUF, &buffer) != 0)
            return fail(errno);
    }
    int streamType = type;
    if (io.ioctl(fd, VIDIOC_STREAMON, &streamType) != 0)
        return fail(errno);
    stream->streaming_ = true;
    return stream;
}

V4l2Stream::~V4l2Stream()
{
    // After an unplug these calls fail with ENODEV; the kernel frees what is left when
    // the descriptor closes, so the errors are of no consequence.
    if (streaming_) {
        int type = type_;
        io_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    // Unmapping comes before the zero-count request because a driver may refuse with EBUSY to free
    // buffers that are still mapped.
    for (const std::vector<Plane>& planes : buffers_)
        for (const Plane& plane : planes)
            io_.munmap(const_cast<std::uint8_t*>(plane.data), plane.length);
    buffers_.clear();
    if (requested_) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = type_;
        request.memory = V4L2_MEMORY_MMAP;
        io_.ioctl(fd_, VIDIOC_REQBUFS, &request);
    }
}

std::span<const V4l2Stream::Plane> V4l2Stream::bufferPlanes(std::uint32_t index) const
{
    if (index >= buffers_.size())
        return {};
    // The span points into buffers_ and is valid only while the stream exists.
    return buffers_[index];
}

int V4l2Stream::dequeue(FilledBuffer& filled)
{
    std::array<v4l2_plane, VIDEO_MAX_PLANES> planes{};
    v4l2_buffer buffer = describe(0, planes);
    // On 0 or -1 the caller's structure is left untouched.
    if (io_.ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0)
        return errno == EAGAIN ? 0 : -1;
    filled = FilledBuffer{};
    filled.index = buffer.index;
    filled.flags = buffer.flags;
    filled.sequence = buffer.sequence;
    filled.timestamp = buffer.timestamp;
    if (multiPlanar()) {
        filled.planeCount = static_cast<int>(std::min<std::uint32_t>(buffer.length, VIDEO_MAX_PLANES));
        for (int p = 0; p < filled.planeCount; ++p) {
            const v4l2_plane& plane = planes[static_cast<std::size_t>(p)];
            // bytesused counts from the start of the plane, the image from data_offset.
            const std::uint32_t offset = std::min(plane.data_offset, plane.bytesused);
            // The offset is capped at bytesused so the subtraction cannot wrap: 1000 used with
            // data_offset 64 gives 936 bytes from 64, while data_offset 1200 gives 0 bytes from
            // 1000.
            filled.used[static_cast<std::size_t>(p)] = {offset, plane.bytesused - offset};
        }
    } else {
        filled.planeCount = 1;
        filled.used[0] = {0, buffer.bytesused};
    }
    return 1;
}

// Once this succeeds the device may overwrite the buffer, so its planes must no longer be read.
int V4l2Stream::requeue(std::uint32_t index)
{
    std::array<v4l2_plane, VIDEO_MAX_PLANES> planes{};
    v4l2_buffer buffer = describe(index, planes);
    if (multiPlanar())
        buffer.length = index < buffers_.size() ? static_cast<std::uint32_t>(buffers_[index].size()) : 0;
    return io_.ioctl(fd_, VIDIOC_QBUF, &buffer);
}

} // namespace capwindow
