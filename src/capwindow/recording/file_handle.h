#pragma once
// An owned POSIX file descriptor, with writes that finish or report errno.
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
    // 0 on success, else errno.
    int close();

    // Each returns 0 once every byte is written, else errno (a short write counts as failure).
    int writeAll(const void* data, std::size_t size);
    int writeAllv(iovec* iov, int count);
    int pwriteAll(const void* data, std::size_t size, std::uint64_t offset);

private:
    int fd_ = -1;
};

} // namespace capwindow
