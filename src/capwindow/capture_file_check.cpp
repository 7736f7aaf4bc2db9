/*
 * Checks whether a recording could go to a path, and words the reason when it could not.
 * captureFileProblem looks at the text of the path, then at what stands there, then at the folder,
 * and returns the first problem as an errno or kNotRegularFile, or 0. fileProblemText turns that
 * number into a sentence. Nothing is opened or created, so the answer describes only the moment of
 * the call.
 */
#include "capwindow/capture_file_check.h"

#include "capture/folder_problem.h"
#include "capwindow/recording/unpublished_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace capwindow {

int captureFileProblem(const std::string& path)
{
    // PATH_MAX counts the ending NUL, so a path of exactly that size is already too long.
    if (path.size() >= PATH_MAX)
        return ENAMETOOLONG;
    if (path.empty() || path.back() == '/')
        return EINVAL;
    const std::size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf == "." || leaf == "..")
        return EISDIR;
    // NAME_MAX leaves the NUL out, hence > here. It counts bytes: with a limit of 255, 85 Chinese
    // characters of 3 bytes each just fit.
    if (leaf.size() > NAME_MAX)
        return ENAMETOOLONG;

    struct stat info {};
    // lstat looks at the link itself, so a link to a folder or device is not refused for its
    // target.
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return EISDIR;
        if (S_ISLNK(info.st_mode)) {
            // A link is never written through; a recording beside it takes the next free name.
        } else if (!S_ISREG(info.st_mode)) {
            return kNotRegularFile;
        } else if (::access(path.c_str(), W_OK) != 0) {
            return EACCES;
        }
    } else if (errno != ENOENT) {
        // ENOENT goes on instead: the file may simply be new, or its folder may be missing, which
        // the folder check tells apart.
        return errno;
    }

    const std::string folder = folderOf(path);
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOTDIR ? ENOTDIR : ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    // Making a file in a folder takes search permission as well as write permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return errno == EROFS ? EROFS : EACCES;
    return 0;
}

// Ties a relative path to the folder current at the time of the call, so a later chdir does not
// move it. If that folder cannot be read, the path comes back still relative.
std::string absoluteCapturePath(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return path;
    std::vector<char> buffer(PATH_MAX);
    if (!::getcwd(buffer.data(), buffer.size()))
        return path;
    std::string cwd(buffer.data());
    // In the root folder cwd is already "/", and "clip.avi" becomes "/clip.avi" with no doubled
    // slash.
    if (cwd.back() != '/')
        cwd += '/';
    return cwd + path;
}

bool regularFileExists(const std::string& path)
{
    struct stat info {};
    // stat follows links, unlike the lstat above, so a link to a regular file counts as one.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string fileProblemText(const std::string& path, int problem)
{
    const std::string file = "「" + path + "」";
    const std::string folder = "「" + folderOf(path) + "」";
    switch (problem) {
    case ENOENT:
    // captureFileProblem returns these two for the folder part of the path, so the message names
    // the folder, not the file.
    case ENOTDIR: return capture::folderProblemText(folderOf(path), problem);
    case EACCES:
    case EPERM: return "沒有寫入" + folder + "或" + file + "的權限";
    case EROFS: return "資料夾" + folder + "在唯讀的磁碟上";
    case ENOSPC:
    case EDQUOT: return "資料夾" + folder + "所在的磁碟空間不足（低於保留空間）";
    case EISDIR: return file + "是資料夾，不是檔案";
    case EINVAL: return file + "不是有效的檔名";
    case ENAMETOOLONG: return file + "檔名太長";
    case EEXIST: return "資料夾" + folder + "中已沒有可用的檔名";
    case kNotRegularFile: return file + "不是一般檔案（可能是裝置或管道）";
    default: return "無法在資料夾" + folder + "建立檔案（" + std::strerror(problem) + "）";
    }
}

} // namespace capwindow
