// The real system calls behind V4l2Io.
#include "capwindow/drivers/v4l2_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capwindow {
namespace {

// Holds no data members, so concurrent calls from the capture and controlling threads share
// nothing here beyond the descriptor they pass.
class LinuxV4l2Io final : public V4l2Io {
public:
    // O_NONBLOCK makes VIDIOC_DQBUF fail with EAGAIN when no buffer is filled, which
    // V4l2Stream::dequeue reports as 0 instead of blocking.
    int open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

    int close(int fd) override { return ::close(fd); }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        int result;
        do {
            result = ::ioctl(fd, request, arg);
        } while (result == -1 && errno == EINTR);
        return result;
    }

    void* mmap(int fd, std::size_t length, std::int64_t offset) override
    {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
        // MAP_FAILED is not a null pointer, so it is translated to the nullptr that the interface
        // promises; errno stays as mmap set it.
        return address == MAP_FAILED ? nullptr : address;
    }

    int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }

    int poll(pollfd* fds, std::size_t count, int timeoutMs) override
    {
        // Unlike ioctl above, an interrupted wait is not retried: the caller gets -1 with errno
        // EINTR.
        return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    }

    std::vector<std::string> listDirectory(const std::string& dir) override
    {
        std::vector<std::string> names;
        DIR* handle = ::opendir(dir.c_str());
        if (!handle)
            return names;
        // The entries "." and ".." are included, and a directory that cannot be opened looks the
        // same as one without entries.
        while (const dirent* entry = ::readdir(handle))
            names.emplace_back(entry->d_name);
        ::closedir(handle);
        return names;
    }

    std::unique_ptr<DeviceEvents> watchDevices() override { return watchVideoDevices(); }
};

} // namespace

std::string errnoText(int error)
{
    // The text is copied into the returned string before this local buffer goes away.
    char buffer[128];
    // GNU strerror_r: returns the text, which may or may not be in buffer.
    return strerror_r(error, buffer, sizeof(buffer));
}

std::shared_ptr<V4l2Io> makeLinuxV4l2Io()
{
    return std::make_shared<LinuxV4l2Io>();
}

} // namespace capwindow
