#include "storage/segment_folder.h"

#include "storage/boot_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QLoggingCategory>

namespace storage {
namespace {

Q_LOGGING_CATEGORY(lcStorage, "recorder.monitor")

// The index is rewritten with only its live lines once it holds this many more.
constexpr std::size_t kDeadLinesBeforeRewrite = 1024;
// Day folders tried for one day: "day", "day-1", ... "day-99".
constexpr int kDayFolderNames = 100;

FileIdentity identityOf(const struct stat& info)
{
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
            std::int64_t(info.st_ctim.tv_sec), std::int64_t(info.st_ctim.tv_nsec)};
}

FileFacts factsOf(const struct stat& info)
{
    FileFacts facts;
    facts.regular = S_ISREG(info.st_mode);
    facts.links = info.st_nlink;
    facts.owner = info.st_uid;
    facts.identity = identityOf(info);
    return facts;
}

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

// The mark in the header of `leaf` in `dirFd`, read from the very file `expected` describes
// (a name swapped in between is not read). None for anything else.
std::optional<capture::SegmentMark> readMark(int dirFd, const std::string& leaf, const struct stat& expected)
{
    // O_NONBLOCK: never wait on a FIFO or a device someone put at the name.
    const int fd = ::openat(dirFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<capture::SegmentMark> mark;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == expected.st_dev
        && info.st_ino == expected.st_ino) {
        std::uint8_t head[capture::kSegmentMarkSearchBytes];
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        if (n > 0)
            mark = capture::findSegmentMark(head, std::size_t(n));
    }
    ::close(fd);
    return mark;
}

bool ownedFileWithOneLink(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

// A folder of ours that no one else may write into: one of ours that others may write into is
// closed first. Where the filesystem keeps no modes (FAT or exFAT mounted with umask=0) it
// stays open to all, as every folder there is, and is used as it is.
bool ownFolder(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        ::fchmod(fd, info.st_mode & 07755);
    return true;
}

std::vector<std::string> namesIn(int dirFd)
{
    std::vector<std::string> names;
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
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
    lock_.release();
    entries_.clear();
    pending_.clear();
    token_.reset();
    mark_.reset();
    markUsed_ = true;
    highestOrder_ = 0;
    indexLines_ = 0;
    folder_.clear();
}

int SegmentFolder::open(const std::string& folder, bool withIndex)
{
    close();
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0)
        return errno;
    struct stat folderInfo {};
    if (::fstat(folderFd_, &folderInfo) == 0) {
        folderDevice_ = folderInfo.st_dev;
        folderInode_ = folderInfo.st_ino;
    }
    folder_ = folder;
    lockProblem_ = lock_.acquire(folderFd_);
    if (lockProblem_ == EBUSY) {
        close(); // lock_ keeps the holder's process id
        return EBUSY;
    }
    if (!withIndex)
        return 0;
    journalFd_ = ::openat(folderFd_, kJournalName, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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
    const IndexText index = parseIndex(readAll(journalFd_));
    entries_ = index.live;
    pending_ = index.pending;
    highestOrder_ = index.highestOrder;
    indexLines_ = index.lines;
    token_ = index.token;
    if (!token_) {
        FolderToken token{};
        if (::getrandom(token.data(), token.size(), 0) != ssize_t(token.size()) || !append(tokenLine(token))) {
            ::close(journalFd_);
            journalFd_ = -1;
            return EIO;
        }
        token_ = token;
    }
    reconcile();
    compactWhenLong();
    return 0;
}

bool SegmentFolder::moved() const
{
    if (folderFd_ < 0)
        return false;
    struct stat now {};
    if (::stat(folder_.c_str(), &now) != 0)
        return false; // gone: the recording's own check says so
    return std::uint64_t(now.st_dev) != folderDevice_ || std::uint64_t(now.st_ino) != folderInode_;
}

void SegmentFolder::reconcile()
{
    // Every segment-named regular file of ours with one link in the folder and in its day
    // folders (those of ours), and the order its header claims.
    struct Claim {
        std::string path;
        FileIdentity identity;
    };
    std::map<std::uint64_t, std::vector<Claim>> claims;
    std::map<std::string, const JournalEntry*> byPath;
    for (const JournalEntry& entry : entries_)
        byPath[entry.path] = &entry;
    const auto look = [&](int dirFd, const std::string& prefix) {
        for (const std::string& leaf : namesIn(dirFd)) {
            if (!isSegmentLeaf(leaf))
                continue;
            struct stat info {};
            if (::fstatat(dirFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !ownedFileWithOneLink(info))
                continue;
            const std::string path = prefix + leaf;
            const auto known = byPath.find(path);
            // The very file indexed, unchanged: no need to read it again.
            if (known != byPath.end() && known->second->marked && known->second->identity == identityOf(info))
                continue;
            const auto mark = readMark(dirFd, leaf, info);
            if (mark && mark->token == *token_)
                claims[mark->order].push_back({path, identityOf(info)});
        }
    };
    look(folderFd_, "");
    for (const std::string& day : namesIn(folderFd_)) {
        if (!isDayFolderName(day))
            continue;
        const int dayFd = ::openat(folderFd_, day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dayFd < 0)
            continue;
        struct stat info {};
        if (::fstat(dayFd, &info) == 0 && info.st_uid == ::geteuid())
            look(dayFd, day + '/');
        ::close(dayFd);
    }

    const BootTime boot = bootTimeNow();
    for (const auto& [order, found] : claims) {
        const auto live = std::find_if(entries_.begin(), entries_.end(),
                                       [order = order](const JournalEntry& e) { return e.order == order; });
        if (live != entries_.end()) {
            // Its own name, changed underneath (a remount, a chmod): the same segment.
            const auto own = std::find_if(found.begin(), found.end(), [&](const Claim& c) { return c.path == live->path; });
            if (own != found.end() && live->identity != own->identity) {
                JournalEntry updated = *live;
                updated.identity = own->identity;
                updated.marked = true;
                if (append(entryLine(updated)))
                    *live = updated;
            }
            if (found.size() > (own != found.end() ? 1u : 0u))
                qCInfo(lcStorage).noquote() << "a copy of segment" << order << "under another name is kept:"
                                            << QString::fromStdString(found.front().path);
            continue;
        }
        if (!pending_.count(order))
            continue; // an order already deleted or given up: a copy, not ours
        if (found.size() != 1) {
            qCWarning(lcStorage) << "segment" << order << "has" << found.size() << "files claiming it; all are kept";
            continue;
        }
        // A segment of a run that ended before indexing it (a kill, a signal): ours.
        JournalEntry entry;
        entry.order = order;
        entry.identity = found.front().identity;
        entry.finishedAt = 0;
        entry.path = found.front().path;
        entry.marked = true;
        entry.bootId = boot.bootId.empty() ? "-" : boot.bootId;
        entry.bootSeconds = boot.seconds; // its age is counted from now: never too old
        if (append(entryLine(entry))) {
            addEntry(entry);
            qCInfo(lcStorage).noquote() << "segment of an earlier run taken back into the index:"
                                        << QString::fromStdString(entry.path);
        }
    }
    // Orders given whose segment never got a name: nothing to find any more.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (append(doneLine(*it)))
            it = pending_.erase(it);
        else
            ++it;
    }
}

void SegmentFolder::addEntry(const JournalEntry& entry)
{
    pending_.erase(entry.order);
    std::erase_if(entries_, [&](const JournalEntry& e) { return e.order == entry.order; });
    const auto at = std::upper_bound(entries_.begin(), entries_.end(), entry.order,
                                     [](std::uint64_t order, const JournalEntry& e) { return order < e.order; });
    entries_.insert(at, entry);
}

void SegmentFolder::compactWhenLong()
{
    if (journalFd_ >= 0 && indexLines_ > entries_.size() + pending_.size() + 1 + kDeadLinesBeforeRewrite)
        rewriteJournal();
}

void SegmentFolder::rewriteJournal()
{
    // A name of our own, made here and now (O_EXCL): nothing someone else put there is ever
    // removed or written through. A draft left by a crash is a file of this shape, never reused.
    int fd = -1;
    std::string draft;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            return;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
        draft = std::string(kJournalName) + '.' + hex + ".new";
        fd = ::openat(folderFd_, draft.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return;
    std::string text = tokenLine(*token_);
    std::size_t lines = 1;
    for (std::uint64_t order : pending_) {
        text += issuedLine(order);
        ++lines;
    }
    // The highest order given stays known, so a copy of a deleted segment never passes for a new one.
    if (pending_.empty() && highestOrder_ > 0 && (entries_.empty() || entries_.back().order < highestOrder_)) {
        text += issuedLine(highestOrder_) + doneLine(highestOrder_);
        lines += 2;
    }
    for (const JournalEntry& entry : entries_) {
        text += entryLine(entry);
        ++lines;
    }
    if (!writeAll(fd, text) || ::fsync(fd) != 0 || ::renameat(folderFd_, draft.c_str(), folderFd_, kJournalName) != 0) {
        ::unlinkat(folderFd_, draft.c_str(), 0);
        ::close(fd);
        return;
    }
    ::fsync(folderFd_);
    ::close(journalFd_);
    journalFd_ = fd;
    indexLines_ = lines;
}

bool SegmentFolder::append(const std::string& line)
{
    if (journalFd_ < 0 || !writeAll(journalFd_, line))
        return false;
    ++indexLines_;
    return true;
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
    std::optional<FileFacts> facts;
    if (::fstatat(dayFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        facts = factsOf(info);
        if (ownedFileWithOneLink(info))
            facts->mark = readMark(dayFd, leaf, info);
    }
    ::close(dayFd);
    return facts;
}

int SegmentFolder::makeDayFolder(const std::string& day, std::string* used)
{
    if (folderFd_ < 0)
        return EBADF;
    int lastError = EEXIST;
    for (int n = 0; n < kDayFolderNames; ++n) {
        const std::string name = n == 0 ? day : day + '-' + std::to_string(n);
        if (::mkdirat(folderFd_, name.c_str(), 0755) != 0 && errno != EEXIST)
            return errno; // no folder can be made here at all (read-only, no permission, full)
        // Whatever has the name now must be a folder of ours, not a link to one.
        const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        const bool ours = ownFolder(fd);
        ::close(fd);
        if (ours) {
            if (used)
                *used = name;
            return 0;
        }
        lastError = EPERM;
    }
    return lastError;
}

std::optional<capture::SegmentMark> SegmentFolder::nextMark()
{
    if (journalFd_ < 0 || !token_)
        return std::nullopt;
    if (mark_ && !markUsed_)
        return mark_;
    const std::uint64_t order = highestOrder_ + 1;
    if (!append(issuedLine(order)))
        return std::nullopt;
    highestOrder_ = order;
    pending_.insert(order);
    mark_ = capture::SegmentMark{*token_, order};
    markUsed_ = false;
    return mark_;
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
    // The same file seen through the folder's own descriptor: it is in this folder, and its
    // header says which of our segments it is.
    const auto here = facts(relative);
    if (!here || here->identity.device != std::uint64_t(info.st_dev) || here->identity.inode != std::uint64_t(info.st_ino)
        || !here->mark || here->mark->token != *token_)
        return false;
    JournalEntry entry;
    entry.order = here->mark->order;
    entry.identity = here->identity;
    entry.finishedAt = finishedAt;
    entry.path = relative;
    entry.marked = true;
    const BootTime boot = bootTimeNow();
    entry.bootId = boot.bootId.empty() ? "-" : boot.bootId;
    entry.bootSeconds = boot.seconds;
    if (!append(entryLine(entry)))
        return false;
    addEntry(entry);
    highestOrder_ = std::max(highestOrder_, entry.order);
    compactWhenLong();
    return true;
}

std::optional<std::uint64_t> SegmentFolder::freeBytes() const
{
    struct statvfs info {};
    if (folderFd_ < 0 || ::fstatvfs(folderFd_, &info) != 0)
        return std::nullopt;
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

std::uint64_t SegmentFolder::bytesOurs() const
{
    std::uint64_t bytes = 0;
    for (const JournalEntry& entry : entries_)
        bytes += entry.identity.size;
    return bytes;
}

std::optional<std::uint64_t> SegmentFolder::bytesNotOurs() const
{
    struct statvfs info {};
    if (folderFd_ < 0 || ::fstatvfs(folderFd_, &info) != 0)
        return std::nullopt;
    const std::uint64_t used = std::uint64_t(info.f_blocks - info.f_bfree) * info.f_frsize;
    const std::uint64_t ours = bytesOurs();
    return used > ours ? used - ours : 0;
}

std::vector<std::string> SegmentFolder::makeRoom(const RoomRequest& request)
{
    std::vector<std::string> deleted;
    roomShort_ = false;
    if (journalFd_ < 0)
        return deleted;
    const auto factsFn = [this](const std::string& path) { return facts(path); };
    const DeletionPlan plan = planDeletions(entries_, request, factsFn, ::geteuid(), token_);
    roomShort_ = plan.freedBytes < request.bytesWanted;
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
        bool ours = false;
        if (::fstatat(dayFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            FileFacts now = factsOf(info);
            if (ownedFileWithOneLink(info))
                now.mark = readMark(dayFd, leaf, info);
            ours = stillOurs(entry, now, ::geteuid(), token_);
        }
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
    compactWhenLong();
    return deleted;
}

} // namespace storage
