// Loop recording on a real folder: what is deleted, what is never touched, a kill in the
// middle of a deletion or before the index line, the index rebuilt from the segments' own
// marks, day folders someone else planted, and one monitor per folder.
#include "storage/segment_folder.h"
#include "storage/monitor_lock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace storage;

namespace {

class SegmentFolderTest : public ::testing::Test {
protected:
    std::string root() const { return dir_.path().toStdString(); }
    std::string at(const std::string& relative) const { return root() + "/" + relative; }

    void write(const std::string& relative, std::size_t bytes, char fill = 'x') const
    {
        std::ofstream(at(relative), std::ios::binary) << std::string(bytes, fill);
    }
    bool exists(const std::string& relative) const
    {
        struct stat info {};
        return ::lstat(at(relative).c_str(), &info) == 0;
    }
    // A file that starts as a segment carrying `mark` does (RIFF, hdrl, avih, the mark), filled up to `bytes`.
    void writeMarked(const std::string& relative, const capture::SegmentMark& mark, std::size_t bytes = 1000) const
    {
        std::string head;
        const auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                head += char(v >> (8 * i));
        };
        const auto chunk = capture::segmentMarkChunk(mark);
        head += "RIFF";
        u32(std::uint32_t(bytes - 8));
        head += "AVI LIST";
        u32(4 + 8 + 56 + std::uint32_t(chunk.size()));
        head += "hdrlavih";
        u32(56);
        head += std::string(56, '\0');
        head.append(chunk.begin(), chunk.end());
        std::ofstream(at(relative), std::ios::binary) << head << std::string(bytes > head.size() ? bytes - head.size() : 0, 'x');
    }
    // A segment started: its mark given, its file made (the segment's index line not yet written).
    capture::SegmentMark started(SegmentFolder& folder, const std::string& relative, std::size_t bytes = 1000) const
    {
        const auto mark = folder.nextMark();
        EXPECT_TRUE(mark);
        writeMarked(relative, mark.value_or(capture::SegmentMark{}), bytes);
        folder.segmentStarted();
        return mark.value_or(capture::SegmentMark{});
    }
    // A finished segment: started, then indexed as monitoring does.
    void segment(SegmentFolder& folder, const std::string& relative, std::size_t bytes = 1000) const
    {
        started(folder, relative, bytes);
        ASSERT_TRUE(folder.recordSegment(at(relative), 1'800'000'000)) << relative;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string journalText() const
    {
        std::ifstream in(at(kJournalName));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    QTemporaryDir dir_;
};

TEST_F(SegmentFolderTest, DeletesOnlyItsOwnOldestSegments)
{
    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    for (const char* day : {"2026-12-16", "2026-12-17"})
        ASSERT_EQ(folder.makeDayFolder(day), 0);
    write("victim.txt", 10, 'v');
    write("notes.txt", 10);
    write("2026-12-16/000000.avi", 1000); // made by hand, never journaled

    segment(folder, "2026-12-16/235957.avi");
    segment(folder, "2026-12-16/235958.avi");
    segment(folder, "2026-12-16/235959.avi");
    segment(folder, "2026-12-17/000000.avi");
    segment(folder, "2026-12-17/000001.avi");
    segment(folder, "2026-12-17/000002.avi");
    EXPECT_FALSE(folder.recordSegment(at("notes.txt"), 0));           // not a segment's name
    EXPECT_FALSE(folder.recordSegment("/nonexistent/120000.avi", 0)); // not in the folder

    // The user keeps the oldest under another name, and another user puts a link to a file
    // of theirs where the second was.
    ASSERT_EQ(::rename(at("2026-12-16/235957.avi").c_str(), at("2026-12-16/kept.avi").c_str()), 0);
    ASSERT_EQ(::unlink(at("2026-12-16/235958.avi").c_str()), 0);
    ASSERT_EQ(::symlink(at("victim.txt").c_str(), at("2026-12-16/235958.avi").c_str()), 0);

    const auto deleted = folder.makeRoom({1500, "", {}, 0});
    EXPECT_EQ(deleted, (std::vector<std::string>{"2026-12-16/235959.avi", "2026-12-17/000000.avi"}));
    for (const char* kept : {"2026-12-16/kept.avi", "2026-12-16/235958.avi", "2026-12-16/000000.avi",
                             "victim.txt", "notes.txt", "2026-12-17/000001.avi", "2026-12-17/000002.avi"})
        EXPECT_TRUE(exists(kept)) << kept;
    std::ifstream victim(at("victim.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), std::string(10, 'v'));

    // A second look (as after a restart) knows only what is left, in the same order.
    folder.releaseLock();
    SegmentFolder again;
    ASSERT_EQ(again.open(root()), 0);
    ASSERT_EQ(again.entries().size(), 2u);
    EXPECT_EQ(again.entries()[0].path, "2026-12-17/000001.avi");
    // The segment being recorded stays: the next one goes instead.
    EXPECT_EQ(again.makeRoom({1000, "2026-12-17/000001.avi", {}, 0}),
              std::vector<std::string>{"2026-12-17/000002.avi"});
    EXPECT_TRUE(exists("2026-12-17/000001.avi"));
    // A day folder that still holds the user's files stays.
    EXPECT_TRUE(exists("2026-12-16"));
}

TEST_F(SegmentFolderTest, EmptiedDayFolderGoes)
{
    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    ASSERT_EQ(folder.makeDayFolder("2026-12-16"), 0);
    ASSERT_EQ(folder.makeDayFolder("2026-12-17"), 0);
    segment(folder, "2026-12-16/235959.avi");
    segment(folder, "2026-12-17/000000.avi");
    segment(folder, "2026-12-17/000001.avi");
    // Today's folder stays even when emptied: a recording in it has no name until it ends.
    EXPECT_EQ(folder.makeRoom({3000, "", {}, 0, "2026-12-17"}).size(), 3u);
    EXPECT_FALSE(exists("2026-12-16"));
    EXPECT_TRUE(exists("2026-12-17"));
}

TEST_F(SegmentFolderTest, KillWhileDeletingNeverDeletesTheWrongFileNextTime)
{
    {
        SegmentFolder folder;
        ASSERT_EQ(folder.open(root()), 0);
        segment(folder, "120000.avi", 4096);
        segment(folder, "120001.avi", 4096);
    }
    // Killed between the removal and its "D" line: the name is gone but still journaled, and
    // a journal line was cut off in the middle.
    ASSERT_EQ(::unlink(at("120000.avi").c_str()), 0);
    {
        std::ofstream(at(kJournalName), std::ios::app) << "D 2";
    }
    // Later a file of the very same size takes the name (the user's).
    write("120000.avi", 4096, 'n');

    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    ASSERT_EQ(folder.entries().size(), 2u); // the cut "D 2" does not count
    EXPECT_EQ(folder.makeRoom({4096, "", {}, 0}), std::vector<std::string>{"120001.avi"});
    EXPECT_TRUE(exists("120000.avi"));
    EXPECT_TRUE(folder.entries().empty());
}

// What a run leaves for the next one, and what the next one makes of it: its own segments
// are known by their marks whatever happened to their names' numbers; nothing else is taken.
TEST_F(SegmentFolderTest, TheIndexIsRebuiltFromTheSegmentsOwnMarks)
{
    const std::string day = "2026-12-18";
    ASSERT_EQ(::mkdir(at(day).c_str(), 0755), 0);
    capture::SegmentMark deletedMark;
    {
        SegmentFolder folder;
        ASSERT_EQ(folder.open(root()), 0);
        deletedMark = started(folder, day + "/100000.avi"); // 1: deleted below, a copy comes back
        ASSERT_TRUE(folder.recordSegment(at(day + "/100000.avi"), 0));
        segment(folder, day + "/100001.avi");          // 2
        segment(folder, day + "/100002.avi");          // 3: its index line made stale below
        segment(folder, day + "/100003.avi");          // 4: copied under another name
        started(folder, day + "/100004.avi");          // 5: killed before its index line
        ASSERT_EQ(folder.makeRoom({1000, "", {}, 0, day}), std::vector<std::string>{day + "/100000.avi"});
    }
    // A chmod (or a remount) moves change times, devices and inodes: the index line no longer
    // matches the file.
    std::string text = journalText();
    const auto line = text.find("R 3 ");
    ASSERT_NE(line, std::string::npos);
    text.replace(line, 4, "R 3 1");
    std::ofstream(at(kJournalName), std::ios::trunc) << text;
    ASSERT_EQ(::chmod(at(day + "/100002.avi").c_str(), 0640), 0);
    // The user copies a segment byte for byte under another segment name, and a deleted one
    // back under its old name; another folder's segment is moved in; a link and a second hard
    // link wear segment names.
    std::filesystem::copy_file(at(day + "/100003.avi"), at(day + "/110000.avi"));
    writeMarked(day + "/100000.avi", deletedMark);
    capture::SegmentMark foreign{FolderToken{7, 7, 7}, 6};
    writeMarked(day + "/100005.avi", foreign);
    ASSERT_EQ(::symlink(at(day + "/100001.avi").c_str(), at(day + "/100006.avi").c_str()), 0);
    writeMarked(day + "/100007.avi", capture::SegmentMark{});
    ASSERT_EQ(::link(at(day + "/100007.avi").c_str(), at("hardlink").c_str()), 0);

    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    std::vector<std::uint64_t> orders;
    for (const auto& e : folder.entries())
        orders.push_back(e.order);
    EXPECT_EQ(orders, (std::vector<std::uint64_t>{2, 3, 4, 5}));
    EXPECT_EQ(folder.nextMark()->order, 6u);
    // Everything of ours goes, oldest first; nothing else does.
    EXPECT_EQ(folder.makeRoom({1u << 30, "", {}, 0, day}).size(), 0u); // not enough: nothing lost for nothing
    EXPECT_EQ(folder.makeRoom({4000, "", {}, 0, day}),
              (std::vector<std::string>{day + "/100001.avi", day + "/100002.avi", day + "/100003.avi", day + "/100004.avi"}));
    for (const char* kept : {"110000.avi", "100000.avi", "100005.avi", "100006.avi", "100007.avi"})
        EXPECT_TRUE(exists(day + "/" + kept)) << kept;
}

// One folder, one monitor: a second opener is told who holds it, and takes it once it is free.
TEST_F(SegmentFolderTest, ASecondMonitorIsToldWhoMonitorsTheFolder)
{
    EXPECT_FALSE(folderMonitoredBy(root()));
    auto first = std::make_unique<SegmentFolder>();
    ASSERT_EQ(first->open(root()), 0);
    EXPECT_EQ(folderMonitoredBy(root()), std::optional<pid_t>(::getpid()));
    SegmentFolder second;
    EXPECT_EQ(second.open(root()), EBUSY);
    EXPECT_EQ(second.lockHolder(), ::getpid());
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(folderMonitoredText("/srv/door", 1234), "另一個錄影程式（程序 1234）已在監視「/srv/door」");
    first.reset();
    EXPECT_FALSE(folderMonitoredBy(root()));
    EXPECT_EQ(second.open(root()), 0);
}

// A disk mounted over the folder (or the folder replaced) after it was opened: the path now
// leads elsewhere, and the folder says so.
TEST_F(SegmentFolderTest, KnowsWhenItsPathLeadsToAnotherDirectory)
{
    ASSERT_EQ(::mkdir(at("watched").c_str(), 0755), 0);
    SegmentFolder folder;
    ASSERT_EQ(folder.open(at("watched")), 0);
    EXPECT_FALSE(folder.moved());
    ASSERT_EQ(::rename(at("watched").c_str(), at("old").c_str()), 0);
    ASSERT_EQ(::mkdir(at("watched").c_str(), 0755), 0);
    EXPECT_TRUE(folder.moved());
}

TEST_F(SegmentFolderTest, APlantedDayFolderIsNeverUsedNorStopsRecording)
{
    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    ASSERT_EQ(::mkdir(at("elsewhere").c_str(), 0755), 0);
    struct Row {
        const char* what;
        std::function<void(const std::string& day)> plant;
        bool rootOnly;
    };
    const std::vector<Row> rows = {
        {"a link to a folder", [&](const std::string& day) { ASSERT_EQ(::symlink(at("elsewhere").c_str(), at(day).c_str()), 0); }, false},
        {"a file", [&](const std::string& day) { write(day, 5); }, false},
        {"another user's folder", [&](const std::string& day) {
             ASSERT_EQ(::mkdir(at(day).c_str(), 0755), 0);
             ASSERT_EQ(::chown(at(day).c_str(), 65534, 65534), 0);
         }, true},
    };
    int n = 10;
    for (const Row& row : rows) {
        if (row.rootOnly && ::geteuid() != 0)
            continue;
        const std::string day = "2026-12-" + std::to_string(n++);
        row.plant(day);
        std::string used;
        EXPECT_EQ(folder.makeDayFolder(day, &used), 0) << row.what;
        EXPECT_EQ(used, day + "-1") << row.what;
        struct stat info {};
        ASSERT_EQ(::lstat(at(used).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << row.what;
        // The next look takes the same one; the planted name stays as it was.
        EXPECT_EQ(folder.makeDayFolder(day, &used), 0);
        EXPECT_EQ(used, day + "-1");
        EXPECT_TRUE(exists(day)) << row.what;
    }
    // A folder of ours that anyone may write into is closed to them, then used.
    std::string used;
    ASSERT_EQ(::mkdir(at("2026-12-18").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(at("2026-12-18").c_str(), 0777), 0);
    EXPECT_EQ(folder.makeDayFolder("2026-12-18", &used), 0);
    EXPECT_EQ(used, "2026-12-18");
    struct stat closed {};
    ASSERT_EQ(::stat(at("2026-12-18").c_str(), &closed), 0);
    EXPECT_EQ(closed.st_mode & 0777, 0755u);
    EXPECT_EQ(folder.makeDayFolder("2026-12-18", &used), 0); // already there
    EXPECT_TRUE(std::filesystem::is_empty(at("elsewhere")));

    // A segment indexed in a real day folder that is later swapped for a link is not followed.
    segment(folder, "2026-12-18/120000.avi");
    ASSERT_EQ(::rename(at("2026-12-18").c_str(), at("moved").c_str()), 0);
    ASSERT_EQ(::symlink(at("moved").c_str(), at("2026-12-18").c_str()), 0);
    EXPECT_TRUE(folder.makeRoom({1, "", {}, 0}).empty());
    EXPECT_TRUE(exists("moved/120000.avi"));
}

TEST_F(SegmentFolderTest, AJournalNotOursIsRefused)
{
    ASSERT_EQ(::symlink(at("victim").c_str(), at(kJournalName).c_str()), 0);
    SegmentFolder folder;
    EXPECT_EQ(folder.open(root()), ELOOP);
    EXPECT_FALSE(exists("victim"));
    ASSERT_EQ(::unlink(at(kJournalName).c_str()), 0);

    write(kJournalName, 0);
    ASSERT_EQ(::link(at(kJournalName).c_str(), at("second-name").c_str()), 0);
    EXPECT_EQ(folder.open(root()), EPERM);
    ASSERT_EQ(::unlink(at("second-name").c_str()), 0);

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(at(kJournalName).c_str(), 65534, 65534), 0);
        EXPECT_EQ(folder.open(root()), EPERM);
    }
    EXPECT_EQ(folder.open(at("no-such-folder")), ENOENT);
}

TEST_F(SegmentFolderTest, LongIndexIsRewrittenWhileRunningThroughANameOfItsOwn)
{
    // Names someone else planted where a rewrite might put its draft stay untouched.
    write("victim", 7, 'v');
    ASSERT_EQ(::symlink(at("victim").c_str(), at(std::string(kJournalName) + ".new").c_str()), 0);
    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    ASSERT_EQ(::mkdir(at("2026-12-18").c_str(), 0755), 0);
    // Hours of one-second segments, each deleted in its turn: the index stays short.
    for (int i = 0; i < 2500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "2026-12-18/%06d.avi", i);
        segment(folder, name, 100);
        if (i > 0) {
            ASSERT_EQ(folder.makeRoom({100, name, {}, 0, "2026-12-18"}).size(), 1u) << i;
        }
    }
    EXPECT_LT(journalLineCount(journalText()), 2500u);
    EXPECT_EQ(parseJournal(journalText()).size(), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{".recorder-lock", kJournalName, std::string(kJournalName) + ".new",
                                                 "2026-12-18", "victim"}));
    std::ifstream victim(at("victim"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "vvvvvvv");

    // The next run knows the one left, and the orders given stay given.
    folder.releaseLock();
    SegmentFolder again;
    ASSERT_EQ(again.open(root()), 0);
    ASSERT_EQ(again.entries().size(), 1u);
    EXPECT_EQ(again.entries()[0].path, "2026-12-18/002499.avi");
    EXPECT_EQ(again.nextMark()->order, 2501u);
}

} // namespace
