#pragma once
// A monitoring folder as loop recording sees it: its lock (one monitor per folder), its day
// folders, the index of the segments this program made in it, and the deletion of the oldest
// of them to make room.
//
// Everything below the folder is reached through its descriptor: day folders are opened with
// O_NOFOLLOW|O_DIRECTORY, names are looked at with AT_SYMLINK_NOFOLLOW and removed with
// unlinkat, so no link is ever followed and nothing outside the folder is touched. The index
// is rewritten only through a file made here with O_EXCL; no name someone else put in the
// folder is ever removed or written through.
#include "storage/monitor_lock.h"
#include "storage/segment_journal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace storage {

class SegmentFolder {
public:
    SegmentFolder() = default;
    ~SegmentFolder();
    SegmentFolder(const SegmentFolder&) = delete;
    SegmentFolder& operator=(const SegmentFolder&) = delete;

    // Opens the folder (as typed: a link the user made to it is followed), takes its monitor
    // lock and, withIndex, its index, made when missing, and brings the index in line with
    // the files (see segment_journal.h). 0, or the errno of why not: EBUSY when another
    // process monitors the folder (lockHolder() says which; the folder is then not used).
    // When only the index cannot be used (EPERM: it is not a regular file of ours; ELOOP: a
    // link) the folder stays open for day folders, but nothing in it is ever deleted.
    int open(const std::string& folder, bool withIndex = true);
    bool isOpen() const { return folderFd_ >= 0; }
    bool hasJournal() const { return journalFd_ >= 0; }
    const std::string& folder() const { return folder_; }
    pid_t lockHolder() const { return lock_.holder(); }
    // Monitoring stopped: another copy may take the folder; the last segment is still indexed.
    void releaseLock() { lock_.release(); }
    // Why the monitor lock could not be taken other than EBUSY (0: it is held).
    int lockProblem() const { return lockProblem_; }

    // Whether the folder's path now leads to another directory than the one open (a disk
    // mounted over it, the folder replaced): it should be opened again.
    bool moved() const;

    // Makes the day folder `day` ("YYYY-MM-DD") unless it is there, and returns in *used the
    // name segments go into: `day` when it is a folder of ours (closed to others' writing if it
    // was open), else the first such "day-1", "day-2", ... (a link, a file or a folder someone
    // else owns at the name is left alone). 0, or the errno of why none can be made.
    int makeDayFolder(const std::string& day, std::string* used = nullptr);

    // The mark for the next segment: this folder's token and an order number, written to the
    // index before the segment starts, so a kill at any moment after leaves a segment the next
    // run knows by its header. The same mark until segmentStarted() says a file was made with it.
    std::optional<capture::SegmentMark> nextMark();
    void segmentStarted() { markUsed_ = true; }

    // Indexes a finished segment at `path` (as the recorder named it), by the mark in its
    // header. False when the file is not in this folder or its day folders, or carries no
    // mark of this folder.
    bool recordSegment(const std::string& path, std::int64_t finishedAt);

    // Free bytes on the folder's disk for an unprivileged writer; none when unknown.
    std::optional<std::uint64_t> freeBytes() const;
    // Bytes in use on the folder's disk by others than this folder's segments; none when unknown.
    std::optional<std::uint64_t> bytesNotOurs() const;
    // What all of this folder's segments hold.
    std::uint64_t bytesOurs() const;

    // Deletes as the plan for `request` says; returns the deleted paths (relative), oldest
    // first. Entries no longer ours are dropped from the index on the way. roomShort() then
    // says whether even all of ours could not make the room asked for.
    std::vector<std::string> makeRoom(const RoomRequest& request);
    bool roomShort() const { return roomShort_; }

    // Runs after each removal, before the index says so and before an emptied day folder goes:
    // what keeps a record per segment beside it forgets it there (tests kill the program there).
    void setAfterRemoval(std::function<void(const std::string& path)> hook) { afterRemoval_ = std::move(hook); }

    const std::vector<JournalEntry>& entries() const { return entries_; }
    const std::optional<FolderToken>& token() const { return token_; }

    // What a relative path holds now, no link followed, and the mark in its header when it is
    // a regular file of ours with one link; none when nothing (or no way there).
    std::optional<FileFacts> facts(const std::string& relativePath) const;

private:
    void close();
    bool append(const std::string& line);
    void rewriteJournal(); // only the live entries, replaced in one rename
    void compactWhenLong();
    void reconcile();      // the index brought in line with the segments' own marks
    int openDay(const std::string& relativePath, std::string* leaf) const; // fd of its folder
    void addEntry(const JournalEntry& entry);

    int folderFd_ = -1;
    int journalFd_ = -1;
    std::uint64_t folderDevice_ = 0, folderInode_ = 0;
    std::string folder_;
    MonitorLock lock_;
    int lockProblem_ = 0;
    std::optional<FolderToken> token_;
    std::vector<JournalEntry> entries_;
    std::set<std::uint64_t> pending_;  // orders given, their segments not yet indexed
    std::uint64_t highestOrder_ = 0;
    std::optional<capture::SegmentMark> mark_; // the last one given
    bool markUsed_ = true;
    std::size_t indexLines_ = 0;       // lines in the index file
    bool roomShort_ = false;
    std::function<void(const std::string&)> afterRemoval_;
};

} // namespace storage
