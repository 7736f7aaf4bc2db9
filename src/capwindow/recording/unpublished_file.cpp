#include "capwindow/recording/unpublished_file.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace capwindow {
namespace {

constexpr unsigned kMaxNumberedNames = 9999;

std::string hiddenSibling(const std::string& folder, const std::string& target)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string leaf = target.substr(target.rfind('/') + 1);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    return (folder == "/" ? std::string() : folder) + "/." + leaf + suffix + ".part";
}

// Leftovers are looked for once per folder and run: only a killed process leaves them, so
// a folder cleaned once stays clean while this one runs.
void removeLeftoversOnce(const std::string& folder)
{
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second)
            return;
    }
    removeLeftoverParts(folder);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` in `folder` only while it is still the file `fd` has open.
void unlinkIfSame(int dirFd, const char* name, int fd)
{
    struct stat open {}, named {};
    if (::fstat(fd, &open) == 0 && ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(open, named))
        ::unlinkat(dirFd, name, 0);
}

} // namespace

bool isHiddenPartName(const std::string& leaf)
{
    constexpr std::size_t kHex = 16;
    const std::string tail = ".part";
    // "." + at least one character + "." + 16 hex digits + ".part"
    if (leaf.size() < 1 + 1 + 1 + kHex + tail.size() || leaf[0] != '.' ||
        leaf.compare(leaf.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::size_t hexStart = leaf.size() - tail.size() - kHex;
    if (leaf[hexStart - 1] != '.')
        return false;
    for (std::size_t i = hexStart; i < hexStart + kHex; ++i) {
        const char c = leaf[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int removeLeftoverParts(const std::string& folder)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir))
        if (isHiddenPartName(entry->d_name))
            candidates.emplace_back(entry->d_name);
    int removed = 0;
    for (const std::string& name : candidates) {
        // Opened without following a link and without blocking on a FIFO; then only a
        // regular file of our own user with a single name that no recording holds locked
        // goes (another user may plant names of this shape in a shared folder).
        FileHandle file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
            || info.st_uid != ::geteuid())
            continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a recording is writing it, or the filesystem cannot say: leave it
        struct stat named {};
        if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(info, named) &&
            ::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string numberedName(const std::string& path, unsigned n)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= leafStart)
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

UnpublishedFile::~UnpublishedFile()
{
    // A file that never got its name goes away with its descriptor (nameless) or here.
    if (!hiddenName_.empty() && published_.empty())
        ::unlink(hiddenName_.c_str());
}

Error UnpublishedFile::create(const std::string& target)
{
    target_ = target;
    folder_ = folderOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return Error::fromErrno(EISDIR);

    // O_TMPFILE implies O_DIRECTORY: a FIFO, a device or a file in the folder's place is
    // refused with ENOTDIR and never opened.
    file_ = FileHandle(::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (file_.valid())
        return {};
    const int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
        return Error::fromErrno(error);

    // No nameless files here: a hidden name of our own, created new, never through a link,
    // readable too in case it has to be copied to its name, and locked while it is ours.
    removeLeftoversOnce(folder_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string hidden = hiddenSibling(folder_, target);
        file_ = FileHandle(::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file_.valid()) {
            hiddenName_ = hidden;
            ::flock(file_.get(), LOCK_EX | LOCK_NB);
            return {};
        }
        if (errno != EEXIST)
            return Error::fromErrno(errno);
    }
    return Error::fromErrno(EEXIST);
}

int UnpublishedFile::linkAs(const std::string& name)
{
    if (!hiddenName_.empty()) {
        if (noLinks_)
            return copyAs(name);
        // Never replaces: a taken name fails with EEXIST.
        if (::renameat2(AT_FDCWD, hiddenName_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            hiddenName_.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        if (::link(hiddenName_.c_str(), name.c_str()) == 0) {
            ::unlink(hiddenName_.c_str());
            hiddenName_.clear();
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return errno;
        noLinks_ = true;
        return copyAs(name);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    // Without /proc: the descriptor itself (needs privileges most users lack).
    if (::linkat(file_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno;
}

namespace {

// Copies every byte of `from` into `to` and leaves `to` at `from`'s offset. 0 or errno.
int copyFile(const FileHandle& from, FileHandle& to)
{
    struct stat info {};
    if (::fstat(from.get(), &info) != 0)
        return errno;
    std::vector<char> buffer(1u << 20);
    for (off_t at = 0; at < info.st_size;) {
        const ssize_t n = ::pread(from.get(), buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        if (const Error e = to.pwriteAll(buffer.data(), std::size_t(n), std::uint64_t(at)))
            return e.code == EEXIST ? EIO : e.code;
        at += n;
    }
    if (::lseek(to.get(), ::lseek(from.get(), 0, SEEK_CUR), SEEK_SET) < 0)
        return errno;
    return 0;
}

} // namespace

// Where a file can have no second name: the bytes go into a second hidden file first (nothing
// visible meanwhile), the name is then created new (never through a link, never over a file)
// and the copy renamed over it, which replaces only that empty file of our own. So the name
// shows an empty file for the two calls between, and the whole one from the rename on. Where
// even that rename fails, the bytes are copied into the new name itself. Writing goes on in
// the named file, at the same offset, and the first hidden file goes away.
int UnpublishedFile::copyAs(const std::string& name)
{
    std::string copyName;
    FileHandle copy;
    for (int attempt = 0; attempt < 16 && !copy.valid(); ++attempt) {
        copyName = hiddenSibling(folder_, target_);
        copy = FileHandle(::open(copyName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!copy.valid() && errno != EEXIST)
            return errno;
    }
    if (!copy.valid())
        return EIO;
    ::flock(copy.get(), LOCK_EX | LOCK_NB); // held while ours, like every hidden file
    if (const int error = copyFile(file_, copy)) {
        unlinkIfSame(AT_FDCWD, copyName.c_str(), copy.get());
        return error;
    }
    FileHandle named(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!named.valid()) {
        const int error = errno;
        unlinkIfSame(AT_FDCWD, copyName.c_str(), copy.get());
        return error;
    }
    struct stat claimed {}, there {};
    const bool stillOurs = ::fstat(named.get(), &claimed) == 0 &&
                           ::lstat(name.c_str(), &there) == 0 && sameFile(claimed, there);
    if (stillOurs && ::rename(copyName.c_str(), name.c_str()) == 0) {
        named = std::move(copy);
    } else {
        unlinkIfSame(AT_FDCWD, copyName.c_str(), copy.get());
        if (const int error = copyFile(file_, named)) {
            unlinkIfSame(AT_FDCWD, name.c_str(), named.get());
            return error;
        }
    }
    ::unlink(hiddenName_.c_str());
    hiddenName_.clear();
    file_ = std::move(named);
    return 0;
}

int UnpublishedFile::replaceTarget()
{
    // Under a hidden name first, then renamed over the target: the rename replaces whatever
    // entry is there (a link itself, never what it points to) in one step.
    std::string hidden = hiddenName_;
    for (int attempt = 0; hidden.empty() && attempt < 16; ++attempt) {
        const std::string candidate = hiddenSibling(folder_, target_);
        const int error = linkAs(candidate);
        if (error == 0)
            hidden = candidate;
        else if (error != EEXIST)
            return error;
    }
    if (hidden.empty())
        return EEXIST;
    if (::rename(hidden.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(hidden.c_str());
        return error;
    }
    hiddenName_.clear();
    return 0;
}

Error UnpublishedFile::publish(bool replace)
{
    if (published())
        return {};
    if (!file_.valid())
        return Error::fromErrno(EBADF);
    if (replace) {
        struct stat info {};
        // Only a regular file (or nothing) is replaced; a folder or anything else keeps its
        // place and the recording takes the next free name.
        if (::lstat(target_.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
            const int error = replaceTarget();
            if (error == 0) {
                published_ = target_;
                return {};
            }
            if (error != EISDIR && error != ENOTEMPTY && error != EEXIST)
                return Error::fromErrno(error);
        }
    }
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string name = n == 0 ? target_ : numberedName(target_, n);
        const int error = linkAs(name);
        if (error == 0) {
            published_ = name;
            return {};
        }
        if (error != EEXIST)
            return Error::fromErrno(error);
    }
    return Error::fromErrno(EEXIST);
}

} // namespace capwindow
