#pragma once
// One folder, one monitor: while a copy of the program monitors a folder it holds a lock on
// a file of its own there, ".recorder-lock", which also names its process id. A second copy
// that would monitor the same folder finds the lock taken and is told who holds it; it never
// waits for the lock (F_OFD_SETLK, not F_OFD_SETLKW), so the window's thread never blocks.
//
// The lock file is used only when it is a regular file of ours with one link; a name someone
// else put there (a link, a FIFO, another user's file) is never written to or removed.
#include <sys/types.h>

#include <optional>
#include <string>

namespace storage {

extern const char* const kLockName;

class MonitorLock {
public:
    MonitorLock() = default;
    ~MonitorLock();
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

    // Takes the lock in the folder `folderFd` names. 0; EBUSY when another process holds it
    // (holder() says which); or the errno of why the lock file cannot be used (EPERM: not a
    // file of ours).
    int acquire(int folderFd);
    void release();
    bool held() const { return fd_ >= 0; }
    // The process that holds the lock another copy found taken (0 when unknown).
    pid_t holder() const { return holder_; }

private:
    int fd_ = -1;
    pid_t holder_ = 0;
};

// Whether another process monitors `folder` now: its process id (0 when unknown), or none.
// Looks without taking the lock and without making anything.
std::optional<pid_t> folderMonitoredBy(const std::string& folder);

// The words for it (UTF-8), naming the folder as given.
std::string folderMonitoredText(const std::string& folder, pid_t holder);

} // namespace storage
