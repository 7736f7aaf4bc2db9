#include "storage/monitor_lock.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

const char* const kLockName = ".recorder-lock";

namespace {

pid_t pidIn(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    int pid = 0;
    if (n > 0)
        std::from_chars(text, text + n, pid);
    return pid > 0 ? pid_t(pid) : 0;
}

} // namespace

MonitorLock::~MonitorLock()
{
    release();
}

void MonitorLock::release()
{
    if (fd_ >= 0)
        ::close(fd_); // the open file description goes, and its lock with it
    fd_ = -1;
}

int MonitorLock::acquire(int folderFd)
{
    release();
    holder_ = 0;
    // O_NONBLOCK: a FIFO planted at the name must not hold us up; it is refused below.
    const int fd = ::openat(folderFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        ::close(fd);
        return EPERM;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            holder_ = pidIn(fd);
            ::close(fd);
            return EBUSY;
        }
        ::close(fd);
        return error;
    }
    const std::string pid = std::to_string(::getpid()) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        // The lock holds without the number; a second copy is then told without it.
    }
    fd_ = fd;
    return 0;
}

std::optional<pid_t> folderMonitoredBy(const std::string& folder)
{
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return std::nullopt;
    const int fd = ::openat(folderFd, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(folderFd);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<pid_t> holder;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fcntl(fd, F_OFD_GETLK, &lock) == 0
        && lock.l_type != F_UNLCK)
        holder = pidIn(fd);
    ::close(fd);
    return holder;
}

std::string folderMonitoredText(const std::string& folder, pid_t holder)
{
    // The reason first: a narrow status bar cuts the end.
    const std::string who = holder > 0 ? "另一個錄影程式（程序 " + std::to_string(holder) + "）" : "另一個錄影程式";
    return who + "已在監視「" + folder + "」";
}

} // namespace storage
