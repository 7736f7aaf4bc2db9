/*
 * Passes ownership of a POSIX descriptor between handles and writes whole buffers through it, with
 * -1 marking an empty handle. Writes repeat after short counts and EINTR until all bytes are out
 * or an error ends them, so a failed write may leave part of the data in the file. writeAllv()
 * moves the file position, while pwriteAll() takes its own offset and leaves the position alone.
 */
#include "capwindow/recording/file_handle.h"

#include <cerrno>
#include <unistd.h>

namespace capwindow {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        // The old descriptor would leak if it were overwritten without closing.
        close();
        fd_ = other.release();
    }
    return *this;
}

int FileHandle::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Error FileHandle::close()
{
    if (fd_ < 0)
        return {};
    const int result = ::close(fd_);
    // Cleared even when close() fails: Linux has released the number by then, and closing it again
    // could hit another file.
    fd_ = -1;
    return Error::fromErrno(result == 0 ? 0 : errno);
}

Error FileHandle::writeAll(const void* data, std::size_t size)
{
    iovec whole{const_cast<void*>(data), size};
    return writeAllv(&whole, 1);
}

// Changes the caller's array as it goes, so the pieces cannot be reused afterwards.
Error FileHandle::writeAllv(iovec* iov, int count)
{
    for (;;) {
        // Empty pieces would make writev() return 0, which means no progress.
        while (count > 0 && iov->iov_len == 0) {
            ++iov;
            --count;
        }
        if (count == 0)
            return {};
        const ssize_t n = ::writev(fd_, iov, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::fromErrno(errno);
        }
        if (n == 0)
            return Error::fromErrno(EIO);
        auto left = static_cast<std::size_t>(n);
        // Skips finished pieces and trims a partly written one: with pieces of 10 and 20 bytes and
        // n = 15, the second resumes 5 bytes in with 15 left.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

Error FileHandle::pwriteAll(const void* data, std::size_t size, std::uint64_t offset)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::fromErrno(errno);
        }
        if (n == 0)
            return Error::fromErrno(EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

} // namespace capwindow
