// The real system calls behind the seam, on things that only look like video devices
// (this machine has none): they are refused, never mistaken for a camera.
#include "capwindow/drivers/v4l2_device_list.h"
#include "capwindow/drivers/v4l2_driver.h"
#include "capwindow/drivers/v4l2_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class FakeDevDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/v4l2-dev-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ + "/video0") << "not a device";
        ::mkdir((dir_ + "/video1").c_str(), 0700);
        ::symlink("/nonexistent", (dir_ + "/video2").c_str());
    }
    void TearDown() override
    {
        ::unlink((dir_ + "/video0").c_str());
        ::rmdir((dir_ + "/video1").c_str());
        ::unlink((dir_ + "/video2").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(FakeDevDir, NodesThatAreNotDevicesAreNotListedNorOpened)
{
    auto io = capwindow::makeLinuxV4l2Io();
    EXPECT_TRUE(capwindow::findV4l2CaptureDevices(*io, dir_).empty());
    EXPECT_TRUE(capwindow::findV4l2CaptureDevices(*io, dir_ + "/missing").empty());
    for (const char* name : {"/video0", "/video1", "/video2", "/video9"}) {
        auto driver = capwindow::makeV4l2Driver(io, dir_ + name);
        EXPECT_FALSE(driver->open()) << name;
        EXPECT_EQ(driver->name(), dir_ + name); // no card name to show
    }
}

} // namespace
