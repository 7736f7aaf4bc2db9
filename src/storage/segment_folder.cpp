#include "storage/segment_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace storage {
namespace {

const std::string kRewriteName = std::string(kJournalName) + ".new";
// The journal is rewritten with only its live entries once it holds this many more lines.
constexpr std::size_t kDeadLinesBeforeRewrite = 1024;

FileFacts factsOf(const struct stat& info)
{
    FileFacts facts;
    facts.regular = S_ISREG(info.st_mode);
    facts.links = info.st_nlink;
    facts.owner = info.st_uid;
    facts.identity = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
                      std::int64_t(info.st_ctim.tv_sec), std::int64_t(info.st_ctim.tv_nsec)};
    return facts;
}

// Holds the journal's lock, so another copy of the program monitoring the same folder never
// interleaves with a rewrite.
class JournalLock {
public:
    explicit JournalLock(int fd) : fd_(fd) { ::flock(fd_, LOCK_EX); }
    ~JournalLock() { ::flock(fd_, LOCK_UN); }
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

private:
    int fd_;
};

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, std::size_t(n));
        at += n;
    }
}

} // namespace

SegmentFolder::~SegmentFolder()
{
    close();
}

void SegmentFolder::close()
{
    if (journalFd_ >= 0)
        ::close(journalFd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
    journalFd_ = folderFd_ = -1;
    entries_.clear();
    folder_.clear();
}

int SegmentFolder::open(const std::string& folder, bool withJournal)
{
    close();
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        return errno;
    if (!withJournal) {
        folder_ = folder;
        return 0;
    }
    journalFd_ = ::openat(folderFd_, kJournalName, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    folder_ = folder;
    struct stat info {};
    int error = journalFd_ < 0 ? errno : ::fstat(journalFd_, &info) != 0 ? errno : 0;
    if (!error && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1))
        error = EPERM;
    if (error) {
        // The folder is still used for day folders; only nothing in it is ever deleted.
        if (journalFd_ >= 0)
            ::close(journalFd_);
        journalFd_ = -1;
        return error;
    }
    const JournalLock lock(journalFd_);
    const std::string text = readAll(journalFd_);
    entries_ = parseJournal(text);
    if (journalLineCount(text) > entries_.size() + kDeadLinesBeforeRewrite)
        rewriteJournal();
    return 0;
}

void SegmentFolder::rewriteJournal()
{
    // A copy left by a crash in the middle of a rewrite is only a draft: start it anew.
    ::unlinkat(folderFd_, kRewriteName.c_str(), 0);
    const int fd = ::openat(folderFd_, kRewriteName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text;
    for (const JournalEntry& entry : entries_)
        text += entryLine(entry);
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::renameat(folderFd_, kRewriteName.c_str(), folderFd_, kJournalName) != 0) {
        ::unlinkat(folderFd_, kRewriteName.c_str(), 0);
        return;
    }
    ::fsync(folderFd_);
    const int fresh = ::openat(folderFd_, kJournalName, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fresh >= 0) {
        // The old descriptor holds the lock on the replaced file; the caller's lock goes with it.
        ::dup3(fresh, journalFd_, O_CLOEXEC);
        ::close(fresh);
    }
}

bool SegmentFolder::append(const std::string& line)
{
    if (journalFd_ < 0)
        return false;
    const JournalLock lock(journalFd_);
    return writeAll(journalFd_, line);
}

int SegmentFolder::openDay(const std::string& relativePath, std::string* leaf) const
{
    const std::size_t slash = relativePath.find('/');
    if (slash == std::string::npos) {
        *leaf = relativePath;
        return ::fcntl(folderFd_, F_DUPFD_CLOEXEC, 0);
    }
    *leaf = relativePath.substr(slash + 1);
    return ::openat(folderFd_, relativePath.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<FileFacts> SegmentFolder::facts(const std::string& relativePath) const
{
    if (folderFd_ < 0)
        return std::nullopt;
    std::string leaf;
    const int dayFd = openDay(relativePath, &leaf);
    if (dayFd < 0)
        return std::nullopt;
    struct stat info {};
    const bool found = ::fstatat(dayFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dayFd);
    return found ? std::optional(factsOf(info)) : std::nullopt;
}

int SegmentFolder::makeDayFolder(const std::string& day)
{
    if (folderFd_ < 0)
        return EBADF;
    if (::mkdirat(folderFd_, day.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    // Whatever has the name now must be a folder itself, not a link to one.
    const int fd = ::openat(folderFd_, day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // With O_DIRECTORY a link says ENOTDIR: tell a link from a file for the user.
        struct stat info {};
        if (::fstatat(folderFd_, day.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            return ELOOP;
        return error;
    }
    ::close(fd);
    return 0;
}

bool SegmentFolder::recordSegment(const std::string& path, std::int64_t finishedAt)
{
    struct stat info {};
    if (journalFd_ < 0 || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string relative = leaf;
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = path.substr(0, slash);
        const std::string inDay = parent.substr(parent.rfind('/') + 1) + '/' + leaf;
        if (isSegmentPath(inDay))
            relative = inDay;
    }
    if (!isSegmentPath(relative))
        return false;
    // The same file seen through the folder's own descriptor: it is in this folder.
    const auto here = facts(relative);
    if (!here || here->identity.device != std::uint64_t(info.st_dev) || here->identity.inode != std::uint64_t(info.st_ino))
        return false;
    JournalEntry entry;
    entry.order = nextOrder(entries_);
    entry.identity = here->identity;
    entry.finishedAt = finishedAt;
    entry.path = relative;
    if (!append(entryLine(entry)))
        return false;
    entries_.push_back(entry);
    return true;
}

std::optional<std::uint64_t> SegmentFolder::freeBytes() const
{
    struct statvfs info {};
    if (folderFd_ < 0 || ::fstatvfs(folderFd_, &info) != 0)
        return std::nullopt;
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

std::vector<std::string> SegmentFolder::makeRoom(const RoomRequest& request)
{
    std::vector<std::string> deleted;
    if (journalFd_ < 0)
        return deleted;
    const DeletionPlan plan =
        planDeletions(entries_, request, [this](const std::string& path) { return facts(path); }, ::geteuid());
    const auto drop = [this](std::uint64_t order) {
        append(doneLine(order));
        std::erase_if(entries_, [order](const JournalEntry& e) { return e.order == order; });
    };
    for (const JournalEntry& entry : plan.forget)
        drop(entry.order);
    for (const JournalEntry& entry : plan.remove) {
        std::string leaf;
        const int dayFd = openDay(entry.path, &leaf);
        if (dayFd < 0) {
            drop(entry.order);
            continue;
        }
        // Looked at once more right before the removal, through the same folder descriptor.
        struct stat info {};
        const bool ours = ::fstatat(dayFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && stillOurs(entry, factsOf(info), ::geteuid());
        // The "D" line comes after the removal: a kill in between leaves an entry whose name
        // is gone, which the next look finds no longer ours.
        if (ours && ::unlinkat(dayFd, leaf.c_str(), 0) == 0) {
            deleted.push_back(entry.path);
            if (afterRemoval_)
                afterRemoval_(entry.path);
        }
        drop(entry.order);
        ::close(dayFd);
        const std::size_t slash = entry.path.find('/');
        const std::string day = slash == std::string::npos ? std::string() : entry.path.substr(0, slash);
        // An emptied day folder goes too, unless recordings go into it now (a file being
        // recorded there has no name yet, so the folder looks empty).
        if (!day.empty() && day != request.dayInUse && !request.recordingPath.starts_with(day + '/'))
            ::unlinkat(folderFd_, day.c_str(), AT_REMOVEDIR);
    }
    return deleted;
}

} // namespace storage
