#pragma once
// An owned POSIX file descriptor, with writes that finish or say why not.
#include "capwindow/media/error.h"

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

namespace capwindow {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { close(); }
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // No error on success, else close's errno.
    Error close();

    // Each returns no error once every byte is written, else the errno (a write that makes no
    // progress counts as EIO).
    Error writeAll(const void* data, std::size_t size);
    Error writeAllv(iovec* iov, int count);
    Error pwriteAll(const void* data, std::size_t size, std::uint64_t offset);

private:
    int fd_ = -1;
};

} // namespace capwindow
