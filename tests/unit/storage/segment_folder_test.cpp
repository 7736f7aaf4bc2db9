// Loop recording on a real folder: what is deleted, what is never touched, and a kill in the
// middle of a deletion.
#include "storage/segment_folder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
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
    // A finished segment: written, then journaled as monitoring does.
    void segment(SegmentFolder& folder, const std::string& relative, std::size_t bytes = 1000) const
    {
        write(relative, bytes);
        ASSERT_TRUE(folder.recordSegment(at(relative), 1'800'000'000)) << relative;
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
    // Later a file of the very same size takes the name (a new segment, or the user's).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write("120000.avi", 4096, 'n');

    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    ASSERT_EQ(folder.entries().size(), 2u); // the cut "D 2" does not count
    EXPECT_EQ(folder.makeRoom({4096, "", {}, 0}), std::vector<std::string>{"120001.avi"});
    EXPECT_TRUE(exists("120000.avi"));
    EXPECT_TRUE(folder.entries().empty());
}

TEST_F(SegmentFolderTest, DayFolderNeverThroughALink)
{
    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    ASSERT_EQ(::mkdir(at("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(at("elsewhere").c_str(), at("2026-12-16").c_str()), 0);
    write("2026-12-17", 5);
    EXPECT_EQ(folder.makeDayFolder("2026-12-16"), ELOOP);
    EXPECT_EQ(folder.makeDayFolder("2026-12-17"), ENOTDIR);
    EXPECT_EQ(folder.makeDayFolder("2026-12-18"), 0);
    EXPECT_EQ(folder.makeDayFolder("2026-12-18"), 0); // already there

    // A segment journaled in a real day folder that is later swapped for a link is not followed.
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

TEST_F(SegmentFolderTest, LongJournalIsRewrittenWithItsLiveEntries)
{
    {
        SegmentFolder folder;
        ASSERT_EQ(folder.open(root()), 0);
        segment(folder, "120000.avi");
        segment(folder, "120001.avi");
    }
    {
        std::ofstream out(at(kJournalName), std::ios::app);
        for (int i = 0; i < 3000; ++i)
            out << "S " << 100 + i << " 1 2 3 4 5 6 130000.avi\nD " << 100 + i << '\n';
    }
    SegmentFolder folder;
    ASSERT_EQ(folder.open(root()), 0);
    ASSERT_EQ(folder.entries().size(), 2u);
    EXPECT_EQ(journalLineCount(journalText()), 2u);
    EXPECT_FALSE(exists(std::string(kJournalName) + ".new"));
    segment(folder, "120002.avi"); // still appends after the rewrite
    EXPECT_EQ(parseJournal(journalText()).size(), 3u);
    EXPECT_EQ(folder.makeRoom({1, "", {}, 0}), std::vector<std::string>{"120000.avi"});
}

} // namespace
