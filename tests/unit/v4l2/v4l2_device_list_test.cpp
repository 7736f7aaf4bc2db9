#include "capwindow/drivers/v4l2_device_list.h"
#include "capwindow/drivers/v4l2_driver.h"
#include "capwindow/sound/sound_inputs.h"
#include "v4l2_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using capwindow::findV4l2CaptureDevices;
using fakev4l2::FakeNode;
using fakev4l2::FakeV4l2Device;

namespace {

FakeNode withCaps(std::uint32_t caps)
{
    FakeNode node = v4l2test::usbCamera();
    node.caps = caps;
    return node;
}

constexpr std::uint32_t kCamera = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

TEST(V4l2DeviceList, CaptureNodesOnlyInDeviceNumberOrder)
{
    FakeV4l2Device fake;
    fake.addNode("/dev/video10", withCaps(kCamera));
    fake.addNode("/dev/video2", withCaps(kCamera));
    fake.addNode("/dev/video0", withCaps(V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING));    // UVC metadata node
    fake.addNode("/dev/video1", withCaps(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING));    // output only
    fake.addNode("/dev/video3", withCaps(V4L2_CAP_VIDEO_M2M | V4L2_CAP_STREAMING));       // a codec
    fake.addNode("/dev/video4", withCaps(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE));   // no streaming I/O
    fake.addNode("/dev/video5", withCaps(V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING)); // multi-planar camera
    fake.addNode("/dev/video6", withCaps(V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING));  // a multi-planar codec
    FakeNode legacy = withCaps(kCamera); // a driver without per-node capabilities
    legacy.reportsDeviceCaps = false;
    fake.addNode("/dev/video7", legacy);
    fake.addNode("/dev/video9", withCaps(kCamera));
    fake.setBusy("/dev/video9", true); // cannot even be opened: left out
    fake.addNode("/dev/videocodec", withCaps(kCamera));
    fake.addNode("/dev/video", withCaps(kCamera));
    fake.addNode("/dev/other/video6", withCaps(kCamera));

    EXPECT_EQ(findV4l2CaptureDevices(fake), (std::vector<std::string>{"/dev/video2", "/dev/video5", "/dev/video7", "/dev/video10"}));
}

// The node's own capabilities decide, not the whole device's: a UVC camera's metadata
// node reports VIDEO_CAPTURE among the device's capabilities.
TEST(V4l2DeviceList, MetadataNodeOfACameraIsSkipped)
{
    FakeV4l2Device fake;
    FakeNode metadata = withCaps(V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING);
    fake.addNode("/dev/video1", metadata);
    fake.addNode("/dev/video0", withCaps(kCamera));
    // The fake reports `caps` as device_caps and adds DEVICE_CAPS to the capabilities;
    // a real metadata node also has VIDEO_CAPTURE in its capabilities.
    EXPECT_EQ(findV4l2CaptureDevices(fake), (std::vector<std::string>{"/dev/video0"}));
}

TEST(V4l2DeviceList, ListingDoesNotDisturbAStreamingDevice)
{
    auto fake = std::make_shared<FakeV4l2Device>();
    fake->addNode("/dev/video0", v4l2test::usbCamera());
    fake->setGenerator("/dev/video0", 2000, [](std::uint64_t) {
        return fakev4l2::FakeFrame{fakev4l2::solidImage(V4L2_PIX_FMT_YUYV, 640, 480, 10, 20, 30), 0};
    });
    auto driver = capwindow::makeV4l2Driver(fake, "/dev/video0");
    v4l2test::Sink sink;
    ASSERT_TRUE(driver->open());
    ASSERT_TRUE(driver->start(sink.callbacks(), 4));
    ASSERT_TRUE(sink.waitFrames(3));

    const std::size_t before = fake->ioctlLog("/dev/video0").size();
    EXPECT_EQ(findV4l2CaptureDevices(*fake), (std::vector<std::string>{"/dev/video0"}));

    // Only capability queries reached the node; the list's descriptor is closed again and
    // the stream goes on.
    const auto log = fake->ioctlLog("/dev/video0");
    const bool onlyQueries = std::all_of(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(), [](unsigned long r) {
        return r == VIDIOC_QUERYCAP || r == VIDIOC_DQBUF || r == VIDIOC_QBUF;
    });
    EXPECT_TRUE(onlyQueries);
    EXPECT_EQ(fake->openDescriptors("/dev/video0"), 1);
    EXPECT_TRUE(fake->streaming("/dev/video0"));
    const std::size_t seen = sink.frames().size();
    EXPECT_TRUE(sink.waitFrames(seen + 3));
    driver->stop();
}

// A USB camera's place, as V4L2 names it, in the form the sound server gives its inputs, so
// the microphone on the same USB device is found; other buses have none.
TEST(V4l2BusPath, AUsbCameraFindsTheMicrophoneOnItsOwnDevice)
{
    using capwindow::SoundInput;
    const std::vector<SoundInput> inputs{
        {"alsa_input.pci-0000_00_1f.3.analog-stereo", "內建麥克風", "pci-0000:00:1f.3", true},
        {"alsa_input.usb-cam-a", "攝影機 A", "pci-0000:00:14.0-usb-0:2:1.2", false},
        {"alsa_input.usb-cam-b", "攝影機 B", "pci-0000:00:14.0-usb-0:2.1:1.3", false},
    };
    struct Case {
        const char* busInfo;
        const char* busPath;
        const char* input;
    };
    for (const Case c : {Case{"usb-0000:00:14.0-2", "pci-0000:00:14.0-usb-0:2:1.0", "alsa_input.usb-cam-a"},
                         Case{"usb-0000:00:14.0-2.1", "pci-0000:00:14.0-usb-0:2.1:1.0", "alsa_input.usb-cam-b"},
                         Case{"usb-0000:00:14.0-3", "pci-0000:00:14.0-usb-0:3:1.0", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
                         Case{"PCI:0000:03:00.0", "", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
                         Case{"platform:vivid-000", "", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
                         Case{"usb-", "", "alsa_input.pci-0000_00_1f.3.analog-stereo"}}) {
        SCOPED_TRACE(c.busInfo);
        EXPECT_EQ(capwindow::usbBusPath(c.busInfo), c.busPath);
        const SoundInput* chosen = capwindow::inputForCamera(inputs, capwindow::usbBusPath(c.busInfo));
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->name, c.input);
    }
}

} // namespace

namespace {

std::vector<std::string> pathsOf(const std::vector<capwindow::V4l2CaptureNode>& nodes)
{
    std::vector<std::string> paths;
    for (const auto& node : nodes)
        paths.push_back(node.path);
    return paths;
}

using Paths = std::vector<std::string>;
using Kind = capwindow::DeviceEvent::Kind;

} // namespace

// Where udev runs, a look queries the nodes again only after udev announced a video device: a
// camera plugged in is listed at the first look after its announcement, one unplugged is gone
// from it, and a look while nothing came or went opens no node.
TEST(V4l2NodeListing, FollowsUdevsAnnouncements)
{
    auto fake = std::make_shared<FakeV4l2Device>();
    auto events = std::make_shared<fakev4l2::FakeDeviceEvents>();
    fake->announceDevicesThrough(events);
    fake->addNode("/dev/video0", withCaps(kCamera));
    capwindow::V4l2NodeListing listing(fake);
    EXPECT_EQ(pathsOf(listing.current()), Paths{"/dev/video0"});

    fake->addNode("/dev/video2", withCaps(kCamera)); // there, but udev has not said so yet
    const int opened = fake->openAttempts("/dev/video0");
    EXPECT_EQ(pathsOf(listing.current()), Paths{"/dev/video0"});
    EXPECT_EQ(fake->openAttempts("/dev/video0"), opened);

    events->announce(Kind::Added, "/dev/video2");
    EXPECT_EQ(pathsOf(listing.current()), (Paths{"/dev/video0", "/dev/video2"}));

    fake->unplug("/dev/video0");
    events->announce(Kind::Removed, "/dev/video0");
    EXPECT_EQ(pathsOf(listing.current()), Paths{"/dev/video2"});

    // Announcements lost to a full socket: every node is queried again.
    fake->replug("/dev/video0");
    events->overflow();
    EXPECT_EQ(pathsOf(listing.current()), (Paths{"/dev/video0", "/dev/video2"}));
}

// Without udev, and after a look at which a node would not open, every look queries the nodes:
// nothing would announce the change.
TEST(V4l2NodeListing, WithoutUdevOrAfterANodeThatDidNotAnswerEveryLookQueriesThemAgain)
{
    for (const bool udev : {false, true}) {
        SCOPED_TRACE(udev ? "udev runs, a node is busy" : "no udev");
        auto fake = std::make_shared<FakeV4l2Device>();
        if (udev)
            fake->announceDevicesThrough(std::make_shared<fakev4l2::FakeDeviceEvents>());
        fake->addNode("/dev/video0", withCaps(kCamera));
        if (udev) {
            fake->addNode("/dev/video1", withCaps(kCamera));
            fake->setBusy("/dev/video1", true);
        }
        capwindow::V4l2NodeListing listing(fake);
        EXPECT_EQ(pathsOf(listing.current()), Paths{"/dev/video0"});

        if (udev)
            fake->setBusy("/dev/video1", false);
        else
            fake->addNode("/dev/video1", withCaps(kCamera));
        EXPECT_EQ(pathsOf(listing.current()), (Paths{"/dev/video0", "/dev/video1"}));
    }
}
