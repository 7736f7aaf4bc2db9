/*
 * Compresses a grey picture to JPEG in memory and stores such bytes under a plain name in the
 * pictures folder. The two steps meet in the byte vector: a failed compression gives an empty one,
 * which the writer turns down without touching the disk. Writing goes to a temporary name first
 * and ends with a rename, so the final name appears once the bytes are complete.
 */
#include "activity/event_picture.h"

#include "activity/activity_index.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcEventPicture, "recorder.activity.picture")

namespace activity {

std::vector<std::uint8_t> encodeJpeg(const GreyPicture& picture, int quality)
{
    // The compressor reads width * height bytes from the pointer, so a pixel vector of another
    // size would be read past its end.
    if (picture.empty() || picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height)
        return {};
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    // Left null so that TurboJPEG allocates the buffer itself; it therefore goes back through
    // tjFree after the copy.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> bytes;
    if (tjCompress2(handle, picture.pixels.data(), picture.width, picture.width, picture.height, TJPF_GRAY, &jpeg,
                    &size, TJSAMP_GRAY, quality, 0) == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

std::string pictureName(std::int64_t second) { return std::to_string(second) + ".jpg"; }

std::optional<std::string> writeEventPicture(const std::string& folder, const std::string& name,
                                             const std::vector<std::uint8_t>& jpeg)
{
    auto fail = [&](const char* what) -> std::optional<std::string> {
        qCWarning(lcEventPicture).noquote() << "event picture" << QString::fromStdString(name) << "not written:"
                                            << what << std::strerror(errno);
        return std::nullopt;
    };
    if (jpeg.empty() || !isPlainName(name))
        return std::nullopt;
    const std::string pictures = folder + "/" + kPicturesFolderName;
    if (::mkdir(pictures.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("folder");
    struct stat st {};
    if (::lstat(pictures.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // lstat may have succeeded on something that is no folder, which leaves errno without a
        // reason to log.
        errno = ENOTDIR;
        return fail("folder"); // a link or a file under the folder's name is not followed
    }
    const std::string path = pictures + "/" + name;
    // In the same folder as the final file, because rename replaces a file in one step only within
    // one file system.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str()); // left by a kill; ours
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("open");
    std::size_t done = 0;
    while (done < jpeg.size()) {
        const ssize_t n = ::write(fd, jpeg.data() + done, jpeg.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Stops with done short of the size, which the check below treats as a failed write.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != jpeg.size() || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail("write");
    }
    return path;
}

} // namespace activity
