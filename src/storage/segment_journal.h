#pragma once
// The index of the monitoring segments this program made in one folder, and the choice of
// which of them loop recording may delete.
//
// The index is a hidden text file in the monitoring folder, appended one line at a time:
//   T <32 hex digits>     the folder's token, made once (random); the first T line holds
//   N <order>             an order number given to a segment about to start
//   R <order> <device> <inode> <size> <ctime s> <ctime ns> <finished, unix s> <boot id> <boot s> <path>
//   S <order> <device> <inode> <size> <ctime s> <ctime ns> <finished, unix s> <path>   (older runs)
//   D <order>             the segment is gone: deleted, or found no longer ours
// <order> counts up in the order segments were started (never by the clock, which may be set
// back); <boot s> is CLOCK_BOOTTIME when the segment finished, in the boot <boot id> names.
// A line cut off by a crash (no newline) and a line that does not parse are ignored.
//
// A segment proves it is ours from its own bytes: every segment carries in its header the
// folder's token and its order (capture/segment_mark.h), from its first byte on disk. A file
// is ours while its name is the one indexed for its order, it is a regular file with one
// link owned by us, and its header carries this folder's token and that order. Device, inode
// and change time only spare reading the header again; a remount, a chmod or a restart leaves
// a segment ours, and a segment of a killed run (its "N" line written, its "R" line not) is
// found by its header when the folder is next opened.
//
// Segments of older runs (S lines, no mark in their bytes) are ours only while their name
// holds the very file written: the same device, inode, size and change time.
//
// The one corner left: a byte copy of a segment under another segment name carries the same
// token and order. Only the indexed name is ours; a copy elsewhere is foreign and kept. When
// the index never heard where a segment of a killed run went and two files claim its order,
// neither is taken: both are kept for good.
#include "capture/segment_mark.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace storage {

using FolderToken = std::array<std::uint8_t, 16>;

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t ctimeSec = 0;
    std::int64_t ctimeNsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct JournalEntry {
    std::uint64_t order = 0;
    FileIdentity identity;
    std::int64_t finishedAt = 0; // unix seconds by the clock of the time (shown, never trusted)
    std::string path;            // relative to the monitoring folder
    bool marked = false;         // the file carries its mark (R line); false: an older run's S line
    std::string bootId;          // the boot it finished in (marked entries)
    std::int64_t bootSeconds = 0; // CLOCK_BOOTTIME when it finished
};

// What a name in the folder holds now, as lstat tells it (no link followed), and the mark in
// its header when it is a regular file of ours with one link.
struct FileFacts {
    bool regular = false; // a regular file (not a link, folder, FIFO, ...)
    std::uint64_t links = 0;
    std::uint32_t owner = 0;
    FileIdentity identity;
    std::optional<capture::SegmentMark> mark;
};

// The name of the index file in the monitoring folder.
extern const char* const kJournalName;

// Whether `path` is a name monitoring gives: "hhnnss.avi" or "hhnnss-N.avi", alone or in a
// day folder "YYYY-MM-DD/" or "YYYY-MM-DD-N/". Anything else (another folder, "..", a link's
// target) is never taken from an index.
bool isSegmentPath(const std::string& path);
// "YYYY-MM-DD" or "YYYY-MM-DD-N".
bool isDayFolderName(const std::string& name);
// "hhnnss.avi" or "hhnnss-N.avi".
bool isSegmentLeaf(const std::string& leaf);

std::string entryLine(const JournalEntry& entry);
std::string doneLine(std::uint64_t order);
std::string issuedLine(std::uint64_t order);
std::string tokenLine(const FolderToken& token);

// An index's text as read.
struct IndexText {
    std::optional<FolderToken> token;
    std::vector<JournalEntry> live;    // oldest (lowest order) first
    std::set<std::uint64_t> pending;   // given ("N") and neither recorded nor done
    std::uint64_t highestOrder = 0;    // of every line
    std::size_t lines = 0;             // whole lines
};
IndexText parseIndex(const std::string& text);

// The live entries of an index's text, oldest (lowest order) first.
std::vector<JournalEntry> parseJournal(const std::string& text);
// The number of whole lines in the text (for deciding when to rewrite it).
std::size_t journalLineCount(const std::string& text);

// Whether the file `now` describes is still the segment `entry` names: see the top.
bool stillOurs(const JournalEntry& entry, const std::optional<FileFacts>& now, std::uint32_t ourUid,
               const std::optional<FolderToken>& token = std::nullopt);

// The next order number after the entries (1 for none).
std::uint64_t nextOrder(const std::vector<JournalEntry>& entries);

struct DeletionPlan {
    std::vector<JournalEntry> remove;  // ours: to delete, oldest first
    std::vector<JournalEntry> forget;  // no longer ours: only dropped from the index
    std::uint64_t freedBytes = 0;      // what the removals give back
};

struct RoomRequest {
    std::uint64_t bytesWanted = 0;      // free space to make on top of what is free
    std::string recordingPath;          // the segment being recorded now (never deleted)
    std::optional<int> keepDays;        // delete what is surely older than this
    std::int64_t now = 0;               // CLOCK_BOOTTIME seconds now
    std::string dayInUse;               // the day folder segments go into now (never removed)
    std::string bootId;                 // this boot's id
};

// The least time that has surely passed since `entry` finished, by the boot clock alone: within
// this boot its difference; for a segment of an earlier boot, this boot's time so far and
// what that boot ran after it (its later segments tell). None for an older run's entry
// without boot time: its age is never guessed from the wall clock.
std::optional<std::int64_t> leastAge(const JournalEntry& entry, const std::vector<JournalEntry>& entries,
                                     const RoomRequest& request);

using FactsFn = std::function<std::optional<FileFacts>(const std::string& path)>;

// Which entries to delete, oldest first, until `bytesWanted` is freed, plus every entry
// surely older than `keepDays`. When all of ours together would not free `bytesWanted`, none
// is deleted for room (only the too old). Entries whose file is no longer ours are forgotten
// on the way.
DeletionPlan planDeletions(const std::vector<JournalEntry>& entries, const RoomRequest& request,
                           const FactsFn& facts, std::uint32_t ourUid,
                           const std::optional<FolderToken>& token = std::nullopt);

// How many bytes the next segment will likely take: the largest of the last few, and an
// eighth on top.
std::uint64_t nextSegmentEstimate(const std::vector<JournalEntry>& entries);

} // namespace storage
