#include "capwindow/recording/unpublished_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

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

int UnpublishedFile::create(const std::string& target)
{
    target_ = target;
    folder_ = folderOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return EISDIR;

    // O_TMPFILE implies O_DIRECTORY: a FIFO, a device or a file in the folder's place is
    // refused with ENOTDIR and never opened.
    file_ = FileHandle(::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (file_.valid())
        return 0;
    const int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
        return error;

    // No nameless files here: a hidden name of our own, created new, never through a link.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string hidden = hiddenSibling(folder_, target);
        file_ = FileHandle(::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file_.valid()) {
            hiddenName_ = hidden;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int UnpublishedFile::linkAs(const std::string& name)
{
    if (!hiddenName_.empty()) {
        // Never replaces: a taken name fails with EEXIST.
        if (::renameat2(AT_FDCWD, hiddenName_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            hiddenName_.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        if (::link(hiddenName_.c_str(), name.c_str()) != 0)
            return errno;
        ::unlink(hiddenName_.c_str());
        hiddenName_.clear();
        return 0;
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

int UnpublishedFile::publish(bool replace)
{
    if (published())
        return 0;
    if (!file_.valid())
        return EBADF;
    if (replace) {
        struct stat info {};
        // Only a regular file (or nothing) is replaced; a folder or anything else keeps its
        // place and the recording takes the next free name.
        if (::lstat(target_.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
            const int error = replaceTarget();
            if (error == 0) {
                published_ = target_;
                return 0;
            }
            if (error != EISDIR && error != ENOTEMPTY && error != EEXIST)
                return error;
        }
    }
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string name = n == 0 ? target_ : numberedName(target_, n);
        const int error = linkAs(name);
        if (error == 0) {
            published_ = name;
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

} // namespace capwindow
