/*
 * Checks how a segment's file name is made from a folder and a time of day, and how a name that is
 * already taken is avoided. Building the plain name is pure text work, while finding a free one
 * looks at the disk and tries numbered suffixes, so those tests run in temporary folders of their
 * own. The clock that supplies the time can be replaced for the length of a scope, and the
 * replacements nest.
 */
#include "storage/segment_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using storage::freeSegmentFileName;
using storage::segmentFileName;

namespace {

// Creates an empty file. A failed ASSERT here leaves only this helper: the test is marked as
// failed but goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(SegmentName, FolderTimeAndExtension)
{
    struct Case {
        QString folder;
        QTime time;
        QString expected;
    };
    const Case cases[] = {
        {"/home/u/capture", QTime(9, 5, 7), "/home/u/capture/090507.avi"},
        {"/home/u/capture/", QTime(9, 5, 7), "/home/u/capture/090507.avi"}, // one "/" only
        {"", QTime(9, 5, 7), "/090507.avi"},                                // the root folder
        {"/", QTime(9, 5, 7), "/090507.avi"},
        {"a//", QTime(9, 5, 7), "a//090507.avi"},                // only a missing "/" is added
        {" cap ", QTime(9, 5, 7), " cap /090507.avi"},           // not trimmed
        {"/v/監視", QTime(9, 5, 7), "/v/監視/090507.avi"},        // multi-byte last character
        {"c:\\capture\\", QTime(9, 5, 7), "c:\\capture\\/090507.avi"}, // "\" is a name character here
        {"d", QTime(0, 0, 0), "d/000000.avi"},
        {"d", QTime(12, 0, 0), "d/120000.avi"},                  // no AM/PM
        {"d", QTime(23, 59, 59, 999), "d/235959.avi"},           // milliseconds dropped
        {"d", QTime(13, 1, 2), "d/130102.avi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(segmentFileName(c.folder, c.time), c.expected)
            << "folder '" << c.folder.toStdString() << "' at " << c.time.toString().toStdString();
}

TEST(SegmentName, NeverReusesATakenName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    const QTime t(10, 20, 30);
    const QString plain = folder + "/102030.avi";

    EXPECT_EQ(freeSegmentFileName(folder, t), plain);

    touch(plain);
    EXPECT_EQ(freeSegmentFileName(folder, t), folder + "/102030-1.avi");

    touch(folder + "/102030-1.avi");
    // With 1 and 3 taken the answer is the gap at 2, not 4: the search counts up from 1 and does
    // not continue after the highest suffix.
    touch(folder + "/102030-3.avi");
    EXPECT_EQ(freeSegmentFileName(folder + "/", t), folder + "/102030-2.avi"); // the first free one

    // The plain name stays the name whenever it is free, whatever suffixed files exist.
    QFile::remove(plain);
    EXPECT_EQ(freeSegmentFileName(folder, t), plain);
}

TEST(SegmentName, FoldersAndDanglingLinksCountAsTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    ASSERT_TRUE(QDir(folder).mkdir("010203.avi"));
    // The link's target does not exist. Qt's exists() follows links and would report such a name
    // as free, so the link itself has to be looked for.
    ASSERT_TRUE(QFile::link(folder + "/nowhere", folder + "/010203-1.avi"));
    EXPECT_EQ(freeSegmentFileName(folder, QTime(1, 2, 3)), folder + "/010203-2.avi");
}

TEST(SegmentName, AMissingFolderIsNotCreated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.path() + "/not-there";
    // Nothing can be taken in a folder that is not there, so the plain name comes back, and asking
    // must leave no folder behind.
    EXPECT_EQ(freeSegmentFileName(missing, QTime(1, 2, 3)), missing + "/010203.avi");
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(SegmentName, ReplacedClockIsRestoredWhenItsScopeEnds)
{
    storage::ScopedSegmentClock outer([] { return QTime(12, 0, 0); });
    {
        // Two levels are needed to show that the end of a scope brings back the clock before it,
        // here the outer one, and not simply the system's.
        storage::ScopedSegmentClock inner([] { return QTime(23, 0, 0); });
        EXPECT_EQ(storage::segmentClock(), QTime(23, 0, 0));
    }
    EXPECT_EQ(storage::segmentClock(), QTime(12, 0, 0));
}

TEST(SegmentName, StartsInTheHomeCaptureFolder)
{
    EXPECT_EQ(storage::initialMonitoringFolder(), QDir::homePath() + "/capture");
}

} // namespace
