#pragma once
// A monitoring folder as loop recording sees it: its day folders, the journal of the segments
// this program made in it, and the deletion of the oldest of them to make room.
//
// Everything below the folder is reached through its descriptor: day folders are opened with
// O_NOFOLLOW|O_DIRECTORY, names are looked at with AT_SYMLINK_NOFOLLOW and removed with
// unlinkat, so no link is ever followed and nothing outside the folder is touched.
#include "storage/segment_journal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace storage {

class SegmentFolder {
public:
    SegmentFolder() = default;
    ~SegmentFolder();
    SegmentFolder(const SegmentFolder&) = delete;
    SegmentFolder& operator=(const SegmentFolder&) = delete;

    // Opens the folder (as typed: a link the user made to it is followed) and, withJournal,
    // its journal, made when missing. 0, or the errno of why not. When only the journal
    // cannot be used (EPERM: it is not a regular file of ours; ELOOP: a link) the folder stays
    // open for day folders, but nothing is journaled and nothing in it is ever deleted.
    int open(const std::string& folder, bool withJournal = true);
    bool isOpen() const { return folderFd_ >= 0; }
    bool hasJournal() const { return journalFd_ >= 0; }
    const std::string& folder() const { return folder_; }

    // Makes the day folder "YYYY-MM-DD" unless it is there. 0, or errno: ELOOP or ENOTDIR
    // when a link or something else than a folder has its name.
    int makeDayFolder(const std::string& day);

    // Journals a finished segment at `path` (as the recorder named it). False when the file
    // is not in this folder or its day folders, or could not be journaled.
    bool recordSegment(const std::string& path, std::int64_t finishedAt);

    // Free bytes on the folder's disk for an unprivileged writer; none when unknown.
    std::optional<std::uint64_t> freeBytes() const;

    // Deletes as the plan for `request` says; returns the deleted paths (relative), oldest
    // first. Entries no longer ours are dropped from the journal on the way.
    std::vector<std::string> makeRoom(const RoomRequest& request);

    // Runs after each removal, before the journal says so (tests kill the program there).
    void setAfterRemoval(std::function<void(const std::string& path)> hook) { afterRemoval_ = std::move(hook); }

    const std::vector<JournalEntry>& entries() const { return entries_; }

    // What a relative path holds now, no link followed; none when nothing (or no way there).
    std::optional<FileFacts> facts(const std::string& relativePath) const;

private:
    void close();
    bool append(const std::string& line);
    void rewriteJournal(); // only the live entries, replaced in one rename
    int openDay(const std::string& relativePath, std::string* leaf) const; // fd of its folder

    int folderFd_ = -1;
    int journalFd_ = -1;
    std::string folder_;
    std::vector<JournalEntry> entries_;
    std::function<void(const std::string&)> afterRemoval_;
};

} // namespace storage
