#pragma once
// The journal of the monitoring segments this program made in one folder, and the choice of
// which of them loop recording may delete.
//
// The journal is a hidden text file in the monitoring folder, appended one line at a time:
//   S <order> <device> <inode> <size> <ctime s> <ctime ns> <finished, unix s> <relative path>
//   D <order>
// "S" records a segment once it is finished and closed; <order> counts up in the order the
// segments were written (never the clock, which may be set back). "D" says the segment is
// gone: deleted, or found no longer ours. A line cut off by a crash (no newline) and a line
// that does not parse are ignored.
//
// A segment is ours only while its name still holds the very file written: a regular file
// with one link, owned by us, with the same device, inode, size and change time. Renaming,
// moving, linking, writing or replacing a file changes at least one of these, so such a
// file is no longer ours and is never deleted. A kill between deleting a file and writing
// its "D" line leaves an entry whose name is gone or holds another file: it too no longer
// matches, and the next run only forgets it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace storage {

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
    std::int64_t finishedAt = 0; // unix seconds by the clock of the time
    std::string path;            // relative to the monitoring folder
};

// What a name in the folder holds now, as lstat tells it (no link followed).
struct FileFacts {
    bool regular = false; // a regular file (not a link, folder, FIFO, ...)
    std::uint64_t links = 0;
    std::uint32_t owner = 0;
    FileIdentity identity;
};

// The name of the journal file in the monitoring folder.
extern const char* const kJournalName;

// Whether `path` is a name monitoring gives: "hhnnss.avi" or "hhnnss-N.avi", alone or in a
// day folder "YYYY-MM-DD/". Anything else (another folder, "..", a link's target) is never
// taken from a journal.
bool isSegmentPath(const std::string& path);

std::string entryLine(const JournalEntry& entry);
std::string doneLine(std::uint64_t order);

// The live entries of a journal's text, oldest (lowest order) first.
std::vector<JournalEntry> parseJournal(const std::string& text);
// The number of whole lines in the text (for deciding when to rewrite it).
std::size_t journalLineCount(const std::string& text);

bool stillOurs(const JournalEntry& entry, const std::optional<FileFacts>& now, std::uint32_t ourUid);

// The next order number after the entries (1 for none).
std::uint64_t nextOrder(const std::vector<JournalEntry>& entries);

struct DeletionPlan {
    std::vector<JournalEntry> remove;  // ours: to delete, oldest first
    std::vector<JournalEntry> forget;  // no longer ours: only dropped from the journal
    std::uint64_t freedBytes = 0;      // what the removals give back
};

struct RoomRequest {
    std::uint64_t bytesWanted = 0;      // free space to make on top of what is free
    std::string recordingPath;          // the segment being recorded now (never deleted)
    std::optional<int> keepDays;        // delete what finished longer ago than this
    std::int64_t now = 0;               // unix seconds
    std::string dayInUse;               // the day folder segments go into now (never removed)
};

using FactsFn = std::function<std::optional<FileFacts>(const std::string& path)>;

// Which entries to delete, oldest first, until `bytesWanted` is freed, plus every entry
// older than `keepDays`. When all of ours together would not free `bytesWanted`, none is
// deleted for room (only the too old). Entries whose file is no longer ours are forgotten
// on the way.
DeletionPlan planDeletions(const std::vector<JournalEntry>& entries, const RoomRequest& request,
                           const FactsFn& facts, std::uint32_t ourUid);

// How many bytes the next segment will likely take: the largest of the last few, and an
// eighth on top.
std::uint64_t nextSegmentEstimate(const std::vector<JournalEntry>& entries);

} // namespace storage
