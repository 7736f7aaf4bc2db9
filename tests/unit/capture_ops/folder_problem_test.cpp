// The words for a folder that cannot take a recording: monitoring's own, and the capture
// window's file check, which shares those for a missing folder and a name that is no folder
// and words the rest its own way.
#include "capture/folder_problem.h"
#include "capwindow/capture_file_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(FolderProblemText, NamesTheFolderInTheReasonOfEachError)
{
    const std::string folder = "/srv/攝影/2026-12-17";
    const struct {
        int error;
        std::string text;
    } cases[] = {
        {ENOENT, "資料夾「/srv/攝影/2026-12-17」不存在"},
        {ENOTDIR, "「/srv/攝影/2026-12-17」不是資料夾"},
        {ELOOP, "「/srv/攝影/2026-12-17」是連結，不會經由連結存檔"},
        {EACCES, "沒有權限寫入資料夾「/srv/攝影/2026-12-17」"},
        {EPERM, "沒有權限寫入資料夾「/srv/攝影/2026-12-17」"},
        {EROFS, "資料夾「/srv/攝影/2026-12-17」所在的磁碟唯讀"},
        {ENOSPC, "資料夾「/srv/攝影/2026-12-17」所在的磁碟已滿"},
        {EIO, "無法使用資料夾「/srv/攝影/2026-12-17」：" + std::string(std::strerror(EIO))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture::folderProblemText(folder, c.error), c.text) << c.error;

    // The file check says the same of the folder a file would go into, and its own words
    // for the rest.
    const std::string file = folder + "/090507.avi";
    EXPECT_EQ(capwindow::fileProblemText(file, ENOENT), capture::folderProblemText(folder, ENOENT));
    EXPECT_EQ(capwindow::fileProblemText(file, ENOTDIR), capture::folderProblemText(folder, ENOTDIR));
    EXPECT_EQ(capwindow::fileProblemText(file, EROFS), "資料夾「/srv/攝影/2026-12-17」在唯讀的磁碟上");
}
