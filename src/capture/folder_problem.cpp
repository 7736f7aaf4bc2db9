/*
 * Picks a sentence by errno and puts the folder's name into it in corner brackets.
 */
#include "capture/folder_problem.h"

#include <cerrno>
#include <cstring>

namespace capture {

std::string folderProblemText(const std::string& folder, int error)
{
    const std::string named = "「" + folder + "」";
    switch (error) {
    case ENOENT: return "資料夾" + named + "不存在";
    case ENOTDIR: return named + "不是資料夾";
    // open reports ELOOP for a symbolic link when called with O_NOFOLLOW.
    case ELOOP: return named + "是連結，不會經由連結存檔";
    case EACCES:
    case EPERM: return "沒有權限寫入資料夾" + named;
    case EROFS: return "資料夾" + named + "所在的磁碟唯讀";
    case ENOSPC: return "資料夾" + named + "所在的磁碟已滿";
    // The strerror part follows the process locale, so it may not be Chinese.
    default: return "無法使用資料夾" + named + "：" + std::strerror(error);
    }
}

} // namespace capture
