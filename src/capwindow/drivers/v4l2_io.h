#pragma once
// The seam between the V4L2 driver and the kernel: the handful of system calls that
// touch a video device. The program uses the real calls (makeLinuxV4l2Io); tests put a
// scripted in-memory device behind the same interface.
//
// Every call follows its system call's convention: -1 (or nullptr) on failure with
// errno set. Implementations are thread-safe: the capture thread and the controlling
// thread may use the same descriptor at once, as they may with a real device.
#include "capwindow/drivers/device_events.h"

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capwindow {

class V4l2Io {
public:
    virtual ~V4l2Io() = default;

    // Opens a device node read-write, non-blocking and close-on-exec.
    virtual int open(const std::string& path) = 0;
    virtual int close(int fd) = 0;
    // ioctl(2), retried on EINTR.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // Maps `length` bytes of a device buffer at `offset`, shared, read-write.
    virtual void* mmap(int fd, std::size_t length, std::int64_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    // poll(2); the set may mix device descriptors with ordinary ones (a wake-up eventfd).
    virtual int poll(pollfd* fds, std::size_t count, int timeoutMs) = 0;
    // Names of the entries of a directory ("video0", ...), in no particular order.
    virtual std::vector<std::string> listDirectory(const std::string& dir) = 0;
    // Announcements of video devices coming and going; null where there are none to be had,
    // and the caller then looks again from time to time.
    virtual std::unique_ptr<DeviceEvents> watchDevices() { return nullptr; }
};

std::shared_ptr<V4l2Io> makeLinuxV4l2Io();

// Owns one open descriptor of a V4l2Io and closes it once.
class V4l2Fd {
public:
    V4l2Fd() = default;
    V4l2Fd(V4l2Io* io, int fd) : io_(io), fd_(fd) {}
    ~V4l2Fd() { reset(); }
    V4l2Fd(V4l2Fd&& other) noexcept : io_(other.io_), fd_(other.fd_) { other.fd_ = -1; }
    V4l2Fd& operator=(V4l2Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            io_ = other.io_;
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    V4l2Fd(const V4l2Fd&) = delete;
    V4l2Fd& operator=(const V4l2Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            io_->close(fd_);
        fd_ = -1;
    }

private:
    V4l2Io* io_ = nullptr;
    int fd_ = -1;
};

} // namespace capwindow

namespace capwindow {

// errno as text, e.g. "No such device".
std::string errnoText(int error);

} // namespace capwindow
