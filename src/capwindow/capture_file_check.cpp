#include "capwindow/capture_file_check.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace capwindow {

bool captureFileUsable(const std::string& path)
{
    if (path.empty() || path.back() == '/' || path.size() >= PATH_MAX)
        return false;
    const std::size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf == "." || leaf == ".." || leaf.size() > NAME_MAX)
        return false;

    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) && ::access(path.c_str(), W_OK) == 0;
    if (errno != ENOENT)
        return false;

    const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0                 ? std::string("/")
                                                          : path.substr(0, slash);
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string absoluteCapturePath(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return path;
    std::vector<char> buffer(PATH_MAX);
    if (!::getcwd(buffer.data(), buffer.size()))
        return path;
    std::string cwd(buffer.data());
    if (cwd.back() != '/')
        cwd += '/';
    return cwd + path;
}

bool regularFileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace capwindow
