// The activity index on a real folder: kills leave a torn line that costs only itself,
// forgetting deleted recordings, where an instant falls in the recordings.
#include "activity/activity_index.h"
#include "activity/event_picture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace activity;

// Drives the activity index through files on disk: lines go in with appendToIndex, come back with
// readIndex, and the tests compare what was understood with what was written. Each test has a
// temporary folder of its own, so a link or an index left by one cannot show up in another. Index
// lines and the pictures beside them are tied by second, so forgetting a recording has to clean up
// both.
class ActivityIndexTest : public ::testing::Test {
protected:
    std::string folder() const { return dir_.path().toStdString(); }
    std::string at(const std::string& name) const { return folder() + "/" + name; }
    bool exists(const std::string& path) const
    {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }
    std::string read(const std::string& path) const
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Goes past appendToIndex, so no newline follows the bytes. The temporary stream closes at the
    // end of the statement, which puts them in the file before the next call reads it.
    void appendRaw(const std::string& bytes) const { std::ofstream(at(kIndexName), std::ios::app) << bytes; }

    QTemporaryDir dir_;
};

TEST(ActivityIndexText, TornAndForeignLinesAreIgnored)
{
    // Only the first, second and ninth lines leave something behind. Shares are whole thousandths,
    // so 250 reads as 0.25. The last line is well formed but has no newline, and that alone marks
    // it as cut.
    const std::string text = "F 1000 120000.avi\n"
                             "A 1 250\n"
                             "A 2 1001\n"          // out of range
                             "A 2 x\n"             // not a number
                             "F 2000 ../etc.avi\n" // not a plain name
                             "F 2000 .activity\n"  // hidden: never ours to list
                             "P 3 sub/3.jpg\n"
                             "A 1 500\n"           // a second already given
                             "T 5000 120000.avi\n"
                             "Q 9 what\n"
                             "A 7 900";            // cut off by a kill
    const ActivityIndex index = parseIndex(text);
    ASSERT_EQ(index.files.size(), 1u);
    EXPECT_EQ(index.files[0].name, "120000.avi");
    EXPECT_EQ(index.files[0].endMs, 5000);
    ASSERT_EQ(index.seconds.size(), 1u);
    // The first value for a second stands: the later 500 does not turn this into 0.5.
    EXPECT_DOUBLE_EQ(index.seconds[0].share, 0.25);
    EXPECT_TRUE(index.pictures.empty());
}

TEST_F(ActivityIndexTest, AnAppendAfterAKillStartsOnALineOfItsOwn)
{
    ASSERT_TRUE(appendToIndex(folder(), fileStartLine("100000.avi", 1'000'000) + secondLine({1000, 0.5})));
    appendRaw("A 1001 3"); // the kill, in the middle of "A 1001 345"
    // This append has to deal with the torn line first. Run together they would read "A 1001 3A
    // 1002 125", and second 1002 would be lost too.
    ASSERT_TRUE(appendToIndex(folder(), secondLine({1002, 0.125})));
    const ActivityIndex index = readIndex(folder());
    // Ending the torn line with a bare newline would make it look whole, and three seconds would
    // be counted here.
    ASSERT_EQ(index.seconds.size(), 2u); // the cut line is not read as a share of 0.3%
    EXPECT_EQ(index.seconds[1].second, 1002);
    EXPECT_DOUBLE_EQ(index.seconds[1].share, 0.125);
}

TEST_F(ActivityIndexTest, ALinkInTheIndexsPlaceIsNeverWrittenThrough)
{
    const std::string target = at("elsewhere.txt");
    std::ofstream(target) << "keep\n";
    // The target exists and can be written, so an append that followed the link would succeed and
    // change its text.
    ASSERT_EQ(::symlink(target.c_str(), at(kIndexName).c_str()), 0);
    EXPECT_FALSE(appendToIndex(folder(), secondLine({1, 0.5})));
    EXPECT_EQ(read(target), "keep\n");
    EXPECT_TRUE(readIndex(folder()).seconds.empty());
}

TEST_F(ActivityIndexTest, PlacesAnInstantInTheRecordingItFellIn)
{
    // a.avi has an end, b.avi has none but is followed by another, and c.avi has neither. No
    // recording ran between 20'000 and 25'000.
    ASSERT_TRUE(appendToIndex(folder(), fileStartLine("a.avi", 10'000) + fileEndLine("a.avi", 20'000) +
                                            fileStartLine("b.avi", 25'000) + fileStartLine("c.avi", 40'000)));
    const ActivityIndex index = readIndex(folder());
    struct Case {
        std::int64_t ms;
        const char* file; // nullptr: in no recording
        double offset;
    };
    // A start belongs to its recording, so 10'000 gives offset 0. 30'000 is 5 s after b.avi began,
    // and c.avi, still open, takes 99'000 at 59 s.
    const Case cases[] = {{9'999, nullptr, 0}, {10'000, "a.avi", 0}, {19'500, "a.avi", 9.5}, {22'000, nullptr, 0},
                          {30'000, "b.avi", 5}, {40'000, "c.avi", 0}, {99'000, "c.avi", 59}};
    for (const Case& c : cases) {
        const std::optional<FilePlace> place = placeOf(index, c.ms);
        if (!c.file) {
            EXPECT_FALSE(place) << c.ms;
            continue;
        }
        ASSERT_TRUE(place) << c.ms;
        EXPECT_EQ(place->name, c.file) << c.ms;
        EXPECT_DOUBLE_EQ(place->offsetSeconds, c.offset) << c.ms;
    }
}

TEST_F(ActivityIndexTest, ForgettingRecordingsDropsTheirSecondsAndPictures)
{
    const std::vector<std::uint8_t> jpeg = encodeJpeg({8, 8, std::vector<std::uint8_t>(64, 128)});
    ASSERT_FALSE(jpeg.empty());
    ASSERT_TRUE(writeEventPicture(folder(), pictureName(11), jpeg));
    ASSERT_TRUE(writeEventPicture(folder(), pictureName(31), jpeg));
    // The lines for seconds and pictures name no recording; they belong to one by time. Second 11
    // falls between 10'000 and 20'000 ms, so it is a.avi's, and 31 comes after b.avi's start.
    ASSERT_TRUE(appendToIndex(folder(), fileStartLine("a.avi", 10'000) + secondLine({11, 0.5}) +
                                            pictureLine({11, pictureName(11)}) + fileEndLine("a.avi", 20'000) +
                                            fileStartLine("b.avi", 30'000) + secondLine({31, 0.25}) +
                                            pictureLine({31, pictureName(31)})));
    const std::string pictures = at(kPicturesFolderName);

    ASSERT_TRUE(forgetRecordings(folder(), {"a.avi"}));
    ActivityIndex index = readIndex(folder());
    ASSERT_EQ(index.files.size(), 1u);
    EXPECT_EQ(index.files[0].name, "b.avi");
    ASSERT_EQ(index.seconds.size(), 1u);
    EXPECT_EQ(index.seconds[0].second, 31);
    ASSERT_EQ(index.pictures.size(), 1u);
    EXPECT_FALSE(exists(pictures + "/" + pictureName(11)));
    EXPECT_TRUE(exists(pictures + "/" + pictureName(31)));

    // The last one gone: no index, no pictures folder, so the folder itself can go.
    ASSERT_TRUE(forgetRecordings(folder(), {"b.avi"}));
    EXPECT_FALSE(exists(at(kIndexName)));
    EXPECT_FALSE(exists(pictures));
    EXPECT_TRUE(forgetRecordings(folder(), {"b.avi"})); // nothing left to forget
}

TEST_F(ActivityIndexTest, AnEventPictureIsReplacedWholeAndNeverThroughALink)
{
    const std::vector<std::uint8_t> first = encodeJpeg({8, 8, std::vector<std::uint8_t>(64, 10)});
    // Another size and shade, so the comparison of bytes below can tell a full replacement from a
    // leftover of the first.
    const std::vector<std::uint8_t> second = encodeJpeg({16, 8, std::vector<std::uint8_t>(128, 200)});
    const std::optional<std::string> path = writeEventPicture(folder(), "5.jpg", first);
    ASSERT_TRUE(path);
    ASSERT_TRUE(writeEventPicture(folder(), "5.jpg", second));
    EXPECT_EQ(read(*path), std::string(second.begin(), second.end()));
    EXPECT_FALSE(writeEventPicture(folder(), "../5.jpg", second));

    QTemporaryDir other;
    const std::string otherFolder = other.path().toStdString() + "/f";
    ASSERT_EQ(::mkdir(otherFolder.c_str(), 0755), 0);
    // The pictures folder is a link to the parent of f, so a write that followed it would land
    // there as 5.jpg, where the last check looks.
    ASSERT_EQ(::symlink(other.path().toStdString().c_str(), (otherFolder + "/" + kPicturesFolderName).c_str()), 0);
    EXPECT_FALSE(writeEventPicture(otherFolder, "5.jpg", second));
    EXPECT_FALSE(exists(other.path().toStdString() + "/5.jpg"));
}
