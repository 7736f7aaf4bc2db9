/*
 * Formats recording events as lines of text, appends them to one file per folder and parses that
 * file back into an ActivityIndex. Callers build lines with the formatting functions and pass them
 * to appendToIndex; readIndex returns the parsed result, which placeOf searches without touching
 * the disk. forgetRecordings reads, filters and writes the whole file again, then swaps it in by
 * rename. Appending, reading and rewriting each hold the same process-wide mutex for their whole
 * run, so none of them may call another.
 */
#include "activity/activity_index.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcActivityIndex, "recorder.activity.index")

namespace activity {

const char* const kIndexName = ".activity";
const char* const kPicturesFolderName = ".activity-pictures";

namespace {

std::mutex& indexMutex()
{
    // Built on first use. It is not recursive, which is why forgetRecordings, already holding it,
    // calls readFile and parseIndex itself instead of readIndex.
    static std::mutex mutex;
    return mutex;
}

// Ends a line cut off by a kill; no line with a control character is ever read.
constexpr const char* kTornMark = "\x01\n";

bool hasControlCharacter(const std::string& text)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string indexPath(const std::string& folder) { return folder + "/" + kIndexName; }

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, so a write that makes no progress cannot loop forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the index itself is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool coveredBy(const RecordedFile& file, const std::optional<std::int64_t>& nextStartMs, std::int64_t ms)
{
    if (ms < file.startMs)
        return false;
    // The end is exclusive. Without one, a recording reaches to the next one's start, and the last
    // in the index has no upper limit.
    if (file.endMs)
        return ms < *file.endMs;
    return !nextStartMs || ms < *nextStartMs;
}

} // namespace

bool isPlainName(const std::string& name)
{
    // Spaces are allowed, since a name is the last field of its line. Refusing a leading dot also
    // rules out "..", the index and its pictures folder.
    return !name.empty() && name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos &&
           !hasControlCharacter(name);
}

std::string fileStartLine(const std::string& name, std::int64_t unixMs)
{
    return "F " + std::to_string(unixMs) + " " + name + "\n";
}

std::string fileEndLine(const std::string& name, std::int64_t unixMs)
{
    return "T " + std::to_string(unixMs) + " " + name + "\n";
}

std::string secondLine(const SecondActivity& second)
{
    // The clamp keeps the number within the 0 to 1000 that parseIndex accepts: a share of 0.1234
    // becomes 123, and 1.2 becomes 1000.
    const long permille = std::lround(std::clamp(second.share, 0.0, 1.0) * 1000.0);
    return "A " + std::to_string(second.second) + " " + std::to_string(permille) + "\n";
}

std::string pictureLine(const PictureNote& picture)
{
    return "P " + std::to_string(picture.second) + " " + picture.name + "\n";
}

ActivityIndex parseIndex(const std::string& text)
{
    ActivityIndex index;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            break; // cut off by a kill
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // Spoiled lines end here: "A 17 250" cut to "A 17 25" would parse as a share of 0.025, but
        // the mark appended to it is a control character.
        if (line.size() < 4 || line[1] != ' ' || hasControlCharacter(line))
            continue;
        const char kind = line[0];
        // Only the first space after the number separates fields, so "F 1000 my clip" gives 1000
        // and "my clip".
        const std::size_t space = line.find(' ', 2);
        if (space == std::string::npos)
            continue;
        long long number = 0;
        const std::string numberText = line.substr(2, space - 2);
        char* numberEnd = nullptr;
        // strtoll sets errno only on failure, so an old value must be cleared for the overflow
        // test below to mean anything.
        errno = 0;
        number = std::strtoll(numberText.c_str(), &numberEnd, 10);
        if (numberText.empty() || *numberEnd != '\0' || errno != 0)
            continue;
        const std::string rest = line.substr(space + 1);
        switch (kind) {
        case 'F':
            if (isPlainName(rest))
                index.files.push_back({rest, number, std::nullopt});
            break;
        case 'T':
            // The end of the last recording begun under that name.
            for (auto it = index.files.rbegin(); it != index.files.rend(); ++it) {
                // The search stops at the newest entry of that name even if it has already ended,
                // so a repeated end line cannot close an older recording of the same name.
                if (it->name == rest) {
                    if (!it->endMs && number >= it->startMs)
                        it->endMs = number;
                    break;
                }
            }
            break;
        case 'A': {
            char* permilleEnd = nullptr;
            const long permille = std::strtol(rest.c_str(), &permilleEnd, 10);
            if (rest.empty() || *permilleEnd != '\0' || permille < 0 || permille > 1000)
                break;
            // The first value for a second wins. If the clock steps back, seconds are dropped
            // until it passes the last one stored.
            if (!index.seconds.empty() && number <= index.seconds.back().second)
                break;
            index.seconds.push_back({number, static_cast<double>(permille) / 1000.0});
            break;
        }
        case 'P':
            if (isPlainName(rest))
                index.pictures.push_back({number, rest});
            break;
        default:
            break;
        }
    }
    return index;
}

bool appendToIndex(const std::string& folder, const std::string& lines)
{
    std::lock_guard lock(indexMutex());
    const std::string path = indexPath(folder);
    // Read access is needed for the look at the last byte; O_APPEND puts each write at the file's
    // current end.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        qCWarning(lcActivityIndex).noquote() << "cannot write" << QString::fromStdString(path) << ":"
                                             << std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string bytes = lines;
    // A line cut off by a kill is ended first, with a mark that spoils it (the part left could
    // still read as a line: a second's share cut short), so it costs only itself.
    char last = '\n';
    // The size test comes first because an empty file has no last byte, and its offset would be
    // -1.
    if (ok && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        bytes.insert(0, kTornMark);
    ok = ok && writeAll(fd, bytes);
    ::close(fd);
    return ok;
}

ActivityIndex readIndex(const std::string& folder)
{
    std::lock_guard lock(indexMutex());
    if (std::optional<std::string> text = readFile(indexPath(folder)))
        return parseIndex(*text);
    return {};
}

std::optional<FilePlace> placeOf(const ActivityIndex& index, std::int64_t unixMs)
{
    // Searches from the newest entry back and decides on the first that had begun by then; if that
    // one had ended, earlier ones are not tried.
    for (std::size_t i = index.files.size(); i-- > 0;) {
        const RecordedFile& file = index.files[i];
        if (file.startMs > unixMs)
            continue;
        std::optional<std::int64_t> next;
        if (i + 1 < index.files.size())
            next = index.files[i + 1].startMs;
        if (!coveredBy(file, next, unixMs))
            return std::nullopt;
        // A start of 10000 and an instant of 12500 give an offset of 2.5 seconds.
        return FilePlace{file.name, static_cast<double>(unixMs - file.startMs) / 1000.0};
    }
    return std::nullopt;
}

bool forgetRecordings(const std::string& folder, const std::vector<std::string>& names)
{
    std::lock_guard lock(indexMutex());
    const std::string path = indexPath(folder);
    std::optional<std::string> text = readFile(path);
    if (!text)
        return true; // nothing to forget
    const ActivityIndex index = parseIndex(*text);
    const std::set<std::string> gone(names.begin(), names.end());

    ActivityIndex kept;
    std::vector<std::pair<RecordedFile, std::optional<std::int64_t>>> goneSpans, keptSpans;
    for (std::size_t i = 0; i < index.files.size(); ++i) {
        // The next start comes from the full index, deleted recordings included, so a kept
        // recording without an end does not stretch over a deleted neighbour's time.
        std::optional<std::int64_t> next;
        if (i + 1 < index.files.size())
            next = index.files[i + 1].startMs;
        const RecordedFile& file = index.files[i];
        if (gone.count(file.name)) {
            goneSpans.emplace_back(file, next);
        } else {
            keptSpans.emplace_back(file, next);
            kept.files.push_back(file);
        }
    }
    // A second stays while a kept recording covers it, or no forgotten one does.
    auto keeps = [&](std::int64_t second) {
        // Both the first and last millisecond are tested, so a recording that starts or ends
        // inside the second counts. One starting at 5400 misses 5000 but covers 5999, so it holds
        // second 5.
        const std::int64_t ms = second * 1000;
        // Kept recordings are asked first, so a second shared by a kept and a deleted recording
        // survives.
        for (const auto& [file, next] : keptSpans)
            if (coveredBy(file, next, ms) || coveredBy(file, next, ms + 999))
                return true;
        for (const auto& [file, next] : goneSpans)
            if (coveredBy(file, next, ms) || coveredBy(file, next, ms + 999))
                return false;
        return true;
    };
    for (const SecondActivity& second : index.seconds)
        if (keeps(second.second))
            kept.seconds.push_back(second);
    std::vector<std::string> picturesGone;
    for (const PictureNote& picture : index.pictures) {
        if (keeps(picture.second))
            kept.pictures.push_back(picture);
        else
            picturesGone.push_back(picture.name);
    }

    const std::string pictures = folder + "/" + kPicturesFolderName;
    auto removePicture = [&](const std::string& name) {
        // A picture that is already gone is no error. The names passed isPlainName during parsing,
        // so the path stays inside the pictures folder.
        if (::unlink((pictures + "/" + name).c_str()) != 0 && errno != ENOENT)
            qCWarning(lcActivityIndex).noquote() << "cannot remove" << QString::fromStdString(name) << ":"
                                                 << std::strerror(errno);
    };
    if (kept.files.empty()) {
        // Goes through all the pictures, not just picturesGone, because the index that lists the
        // others is removed as well.
        for (const PictureNote& picture : index.pictures)
            removePicture(picture.name);
        ::rmdir(pictures.c_str()); // only when empty: a picture not in the index stays
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }

    std::string out;
    for (const RecordedFile& file : kept.files) {
        // Each end line directly follows its own start line, so parseIndex pairs them correctly
        // even when two recordings share a name.
        out += fileStartLine(file.name, file.startMs);
        if (file.endMs)
            out += fileEndLine(file.name, *file.endMs);
    }
    for (const SecondActivity& second : kept.seconds)
        out += secondLine(second);
    for (const PictureNote& picture : kept.pictures)
        out += pictureLine(picture);
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str()); // left by a kill during an earlier rewrite; ours
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The data is flushed before the rename, so the index's name is not moved to contents still
    // waiting to reach the disk.
    const bool written = writeAll(fd, out) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Pictures go only after the new index is in place; a failure before that leaves the old index
    // with its pictures intact.
    for (const std::string& name : picturesGone)
        removePicture(name);
    return true;
}

} // namespace activity
