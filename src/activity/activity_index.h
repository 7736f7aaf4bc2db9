#pragma once
// The activity index: a small hidden text file in each folder of recordings, appended a line
// at a time while recording, so a kill loses at most the line being written.
//
//   F <unix ms> <file>      a recording into <file> (a name in this folder) began
//   T <unix ms> <file>      ... and ended
//   A <unix s> <permille>   the share of the picture that changed in that second
//   P <unix s> <picture>    an event's picture, in the pictures folder beside the index
//
// A line cut off by a kill (no newline at its end) and a line that does not parse are
// ignored; the next append first spoils such a line and starts on a line of its own. Names are
// plain names in the folder: one with a "/", a leading "." or a control character is never
// taken from an index.
//
// Writers in this process go through one lock, so an append never races the rewrite that
// forgets deleted recordings.
#include "activity/event_detector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace activity {

extern const char* const kIndexName;         // ".activity"
extern const char* const kPicturesFolderName; // ".activity-pictures"

struct RecordedFile {
    std::string name;
    std::int64_t startMs = 0;
    std::optional<std::int64_t> endMs; // none: still recording, or the program was killed
};

struct PictureNote {
    std::int64_t second = 0;
    std::string name;
};

struct ActivityIndex {
    std::vector<RecordedFile> files;     // in the order they began
    std::vector<SecondActivity> seconds; // rising; a repeated or earlier second is left out
    std::vector<PictureNote> pictures;
};

std::string fileStartLine(const std::string& name, std::int64_t unixMs);
std::string fileEndLine(const std::string& name, std::int64_t unixMs);
std::string secondLine(const SecondActivity& second);
std::string pictureLine(const PictureNote& picture);

ActivityIndex parseIndex(const std::string& text);

// Whether a name may stand in an index: a plain file name of this folder.
bool isPlainName(const std::string& name);

// Appends whole lines to the folder's index, made when missing (never through a link).
// False when it could not be written.
bool appendToIndex(const std::string& folder, const std::string& lines);

// The folder's index; empty when there is none or it cannot be read.
ActivityIndex readIndex(const std::string& folder);

// The recording an instant falls in (the last one begun by then, unless it had ended), and
// the seconds into it.
struct FilePlace {
    std::string name;
    double offsetSeconds = 0.0;
};
std::optional<FilePlace> placeOf(const ActivityIndex& index, std::int64_t unixMs);

// Forgets recordings that were deleted: drops their lines, the seconds and pictures of their
// time that no other recording covers, and those pictures' files. When no recording is left
// the index and its pictures folder are removed, so an emptied folder can be removed too.
// `names` are names in `folder`. False when the index could not be rewritten (it is then
// left as it was).
bool forgetRecordings(const std::string& folder, const std::vector<std::string>& names);

} // namespace activity
