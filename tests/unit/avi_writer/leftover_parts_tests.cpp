// What a recording killed before its file got a name leaves in a folder without nameless
// files is removed by the next recording there, and nothing else is: not a name of another
// shape, not a link, not a FIFO, not a file with a second name, not another user's file, not a
// recording still running.
#include "support/media_probe.h"
#include "capwindow/recording/unpublished_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace capwindow;
using mediaprobe::TempDir;

namespace {

void makeFile(const std::string& path, const std::string& text = "part")
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(LeftoverParts, OnlyItsOwnUnheldRegularFilesGo)
{
    TempDir dir;
    const std::string hex = ".0123456789abcdef.part";
    const std::string killed = ".120000.avi" + hex;
    const std::string killedSingle = ".take.avi" + hex;
    makeFile(dir.file(killed));
    makeFile(dir.file(killedSingle));

    // Not ours, or not to be touched.
    const std::string running = ".130000.avi" + hex;
    makeFile(dir.file(running));
    const int held = ::open(dir.file(running).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string outside = dir.file("outside.avi");
    makeFile(outside, "keep");
    const std::string link = ".link.avi" + hex;
    ASSERT_EQ(::symlink(outside.c_str(), dir.file(link).c_str()), 0);
    const std::string twoNames = ".two.avi" + hex;
    makeFile(dir.file(twoNames));
    ASSERT_EQ(::link(dir.file(twoNames).c_str(), dir.file("second-name.avi").c_str()), 0);
    const std::string fifo = ".fifo.avi" + hex;
    ASSERT_EQ(::mkfifo(dir.file(fifo).c_str(), 0600), 0);
    const std::string folder = ".folder.avi" + hex;
    std::filesystem::create_directory(dir.file(folder));
    // Another user's file of the very shape (root can remove it; it must not).
    const std::string planted = ".planted.avi" + hex;
    makeFile(dir.file(planted));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(dir.file(planted).c_str(), 65534, 65534), 0);
    }
    const std::vector<std::string> otherShapes = {
        "120000.avi" + hex,                      // not hidden
        ".120000.avi.0123456789ABCDEF.part",     // not our hex
        ".120000.avi.0123456789abcde.part",      // 15 digits
        ".120000.avi.0123456789abcdef.partial",  // another ending
        "." + hex,                               // no name before the digits
        ".120000.avi",
    };
    for (const auto& name : otherShapes)
        makeFile(dir.file(name));

    EXPECT_EQ(removeLeftoverParts(dir.path.string()), asRoot ? 2 : 3);
    ::close(held);

    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected = {running, "outside.avi", link, twoNames, "second-name.avi", fifo, folder};
    if (asRoot)
        expected.insert(planted);
    expected.insert(otherShapes.begin(), otherShapes.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(mediaprobe::readFile(outside).size(), 4u) << "the link's target was touched";
}
