#pragma once
// A recording's file before it has a name. It is created nameless in the folder of its
// target (O_TMPFILE; where the filesystem cannot do that, under a hidden name
// ".leaf.<16 hex>.part" made with O_EXCL|O_NOFOLLOW) and is given its name only once it holds
// something a player can show, so no moment leaves a visible file that does not play.
//
// A hidden file gets its name by renameat2(RENAME_NOREPLACE), else by link(); where the
// filesystem has neither (exFAT through FUSE, some network folders) its bytes are copied
// into the name created new with O_CREAT|O_EXCL|O_NOFOLLOW, and writing goes on there.
// A hidden file holds an exclusive flock while it is open; one that nobody holds is what a
// killed recording left, and the first recording into its folder removes it.
//
// Giving the name never follows a link, never opens what is already there and never
// replaces a file, except the target itself when the caller says the user agreed to that:
// a taken name goes to the next free one, "name-1.avi", "name-2.avi", ...
#include "capwindow/recording/file_handle.h"

#include <string>

namespace capwindow {

class UnpublishedFile {
public:
    UnpublishedFile() = default;
    ~UnpublishedFile();
    UnpublishedFile(const UnpublishedFile&) = delete;
    UnpublishedFile& operator=(const UnpublishedFile&) = delete;

    // Creates the file in the folder of `target` (an absolute path). No error, or the errno of
    // why nothing could be created there (ENOENT: no such folder, ENOTDIR, EACCES, EROFS, ...).
    Error create(const std::string& target);

    FileHandle& handle() { return file_; }
    const FileHandle& handle() const { return file_; }
    const std::string& target() const { return target_; }

    // Gives the file its name: the target when it is free (or, with replaceTarget, in place of
    // what is there), else the first free "name-N.ext". No error, or the errno of why not.
    Error publish(bool replaceTarget);
    bool published() const { return !published_.empty(); }
    // The name the file was given; empty until then.
    const std::string& publishedPath() const { return published_; }

private:
    int linkAs(const std::string& name); // 0, EEXIST when taken, or errno
    int copyAs(const std::string& name); // 0, EEXIST when taken, or errno
    int replaceTarget();

    FileHandle file_;
    std::string target_;
    std::string folder_;
    std::string hiddenName_; // only where the filesystem has no nameless files
    std::string published_;
    bool noLinks_ = false; // neither a rename that keeps what is there nor a link works here
};

// "name-N.ext" for "name.ext" (a leading dot does not start an extension).
std::string numberedName(const std::string& path, unsigned n);

// The folder part of an absolute path ("/" for a file in the root).
std::string folderOf(const std::string& path);

// Whether `leaf` is a hidden name UnpublishedFile makes: ".<name>.<16 hex digits>.part".
bool isHiddenPartName(const std::string& leaf);

// Removes from `folder` the hidden files of recordings that were killed before they got their
// name: only names isHiddenPartName() accepts, only regular files with one link, and only
// those no open recording holds. Returns how many were removed.
int removeLeftoverParts(const std::string& folder);

} // namespace capwindow
