// Opening a V4L2 device, what it offers, and choosing among it.
#include "capwindow/drivers/v4l2_driver.h"
#include "v4l2_test_support.h"

#include <gtest/gtest.h>

#include <memory>

using capwindow::ControlInfo;
using capwindow::PixelFormat;
using capwindow::VideoFormat;
using fakev4l2::FakeControl;
using fakev4l2::FakeFormat;
using fakev4l2::FakeNode;
using fakev4l2::FakeV4l2Device;

namespace {

using v4l2test::kDevicePath;

// Each test gets its own simulated device and a driver bound to it. The fake is shared, so a test
// can ask the device itself what the driver really did. The constructor does not call open(): the
// tests do that, which leaves room to change the device first or to check the unopened state.
struct Opened {
    std::shared_ptr<FakeV4l2Device> fake = std::make_shared<FakeV4l2Device>();
    std::unique_ptr<capwindow::Driver> driver;

    explicit Opened(const FakeNode& node)
    {
        // The node is in place before the driver is made, so name() can show the card even when
        // open() was never called.
        fake->addNode(kDevicePath, node);
        driver = capwindow::makeV4l2Driver(fake, kDevicePath);
    }
};

TEST(V4l2Formats, NameIsTheCardAndThePath)
{
    Opened device(v4l2test::usbCamera());
    EXPECT_EQ(device.driver->name(), "USB Camera (/dev/video0)");
    // Before opening, and without holding the device.
    EXPECT_EQ(device.fake->openDescriptors(kDevicePath), 0);
}

TEST(V4l2Formats, EveryUsableFourccIsMappedAndOthersSkipped)
{
    FakeNode node;
    const std::vector<std::pair<int, int>> vga{{640, 480}};
    // The unusable fourcc comes first, so skipping it must not end the listing. Nine entries give
    // eight options: HEVC gives none, JPEG gives two sizes, and the 640x480 of MJPEG repeats one
    // of these and is not listed again. The options keep the device's order.
    node.formats = {
        {V4L2_PIX_FMT_HEVC, vga, std::nullopt, {{1, 30}}, std::nullopt}, // not ours
        {V4L2_PIX_FMT_YUYV, vga, std::nullopt, {{1, 30}, {1, 15}}, std::nullopt},
        {V4L2_PIX_FMT_NV12, vga, std::nullopt, {}, std::nullopt},
        {V4L2_PIX_FMT_YUV420, vga, std::nullopt, {}, std::nullopt},
        {V4L2_PIX_FMT_RGB24, vga, std::nullopt, {}, std::nullopt},
        {V4L2_PIX_FMT_BGR24, vga, std::nullopt, {}, std::nullopt},
        {V4L2_PIX_FMT_JPEG, {{640, 480}, {320, 240}}, std::nullopt, {}, std::nullopt},
        {V4L2_PIX_FMT_MJPEG, vga, std::nullopt, {{1, 25}}, std::nullopt},
        {V4L2_PIX_FMT_H264, vga, std::nullopt, {{1, 30}}, std::nullopt},
    };
    Opened device(node);
    ASSERT_TRUE(device.driver->open());
    const auto options = device.driver->formats();

    std::vector<std::pair<PixelFormat, std::pair<int, int>>> got;
    for (const auto& o : options)
        got.push_back({o.format, {o.width, o.height}});
    const std::vector<std::pair<PixelFormat, std::pair<int, int>>> expected{
        {PixelFormat::YUYV, {640, 480}}, {PixelFormat::NV12, {640, 480}},  {PixelFormat::YU12, {640, 480}},
        {PixelFormat::RGB24, {640, 480}}, {PixelFormat::BGR24, {640, 480}}, {PixelFormat::MJPEG, {640, 480}},
        {PixelFormat::MJPEG, {320, 240}}, {PixelFormat::H264, {640, 480}},
    };
    EXPECT_EQ(got, expected);
    // Fractions of a second become microseconds rounded to nearest: 1/30 s is 33333.3, so 33333,
    // and 1/15 s is 66666.7, so 66667.
    EXPECT_EQ(options[0].frameIntervalsUs, (std::vector<std::uint32_t>{33333, 66667}));
    EXPECT_TRUE(options[1].frameIntervalsUs.empty()); // the device does not say: any interval

    // JPEG and MJPG are one engine format; the device is asked for MJPG.
    ASSERT_TRUE(device.driver->setFormat({PixelFormat::MJPEG, 640, 480, 40000}));
    // Both JPEG and MJPEG offer 640x480 here, so the driver has a real choice to make, although
    // JPEG was listed first.
    EXPECT_EQ(device.fake->pixFormat(kDevicePath).pixelformat, V4L2_PIX_FMT_MJPEG);
    EXPECT_EQ(device.driver->format(), (VideoFormat{PixelFormat::MJPEG, 640, 480, 40000}));
}

TEST(V4l2Formats, RangesOfSizesAndIntervalsOfferTheUsualOnesInside)
{
    FakeNode node;
    FakeFormat format;
    format.fourcc = V4L2_PIX_FMT_YUYV;
    // Widths run from 160 to 1280 in steps of 16, heights from 120 to 720 in steps of 8. 176x144
    // fits, one width step and three height steps above the minimum; 540 does not, as 420 / 8 is
    // 52.5.
    format.sizeRange = v4l2_frmsize_stepwise{160, 1280, 16, 120, 720, 8};
    // The shortest interval is 1/60 s and the longest 1/5 s, and both ends are expected in the
    // list. The 1 ms step does not filter: 20000 is 3333 us above the minimum, no whole number of
    // steps, and is still offered.
    format.intervalRange = v4l2_frmival_stepwise{{1, 60}, {1, 5}, {1, 1000}};
    node.formats = {format};
    Opened device(node);
    ASSERT_TRUE(device.driver->open());

    std::vector<std::pair<int, int>> sizes;
    for (const auto& o : device.driver->formats())
        sizes.emplace_back(o.width, o.height);
    // 960x540 misses the height step, 1024x768 is too tall; the largest size is offered.
    const std::vector<std::pair<int, int>> expected{{160, 120}, {176, 144}, {320, 240}, {352, 288},
                                                    {640, 360}, {640, 480}, {800, 600}, {1280, 720}};
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(device.driver->formats().front().frameIntervalsUs,
              (std::vector<std::uint32_t>{16667, 20000, 33333, 40000, 41667, 50000, 66667, 100000, 200000}));
}

TEST(V4l2Formats, OpenReportsTheDevicesCurrentFormat)
{
    Opened device(v4l2test::usbCamera());
    ASSERT_TRUE(device.driver->open());
    EXPECT_EQ(device.driver->format(), (VideoFormat{PixelFormat::YUYV, 640, 480, 33333}));
}

TEST(V4l2Formats, SetFormatReportsWhatTheDeviceAccepted)
{
    struct Case {
        VideoFormat requested;
        VideoFormat accepted;
    };
    // A request the device cannot meet exactly still succeeds, so a caller has to read format()
    // afterwards. In the second row 40000 us is 6667 from 33333 but 26667 from 66667, so the
    // shorter interval wins. In the first row 66666 comes back as 66667, the rounded value of 1/15
    // s.
    const Case cases[] = {
        {{PixelFormat::YUYV, 320, 240, 66666}, {PixelFormat::YUYV, 320, 240, 66667}},
        {{PixelFormat::YUYV, 800, 600, 40000}, {PixelFormat::YUYV, 640, 480, 33333}},  // nearest size and rate
        {{PixelFormat::YUYV, 330, 250, 200000}, {PixelFormat::YUYV, 320, 240, 66667}},
        {{PixelFormat::RGB24, 320, 240, 33333}, {PixelFormat::YUYV, 320, 240, 33333}}, // not offered: the first format
    };
    for (const Case& c : cases) {
        // A new device for each row keeps the format accepted in one row from influencing the
        // next.
        Opened device(v4l2test::usbCamera());
        ASSERT_TRUE(device.driver->open());
        EXPECT_TRUE(device.driver->setFormat(c.requested));
        EXPECT_EQ(device.driver->format(), c.accepted) << c.requested.width << "x" << c.requested.height;
        EXPECT_EQ(device.fake->pixFormat(kDevicePath).width, static_cast<std::uint32_t>(c.accepted.width));
    }
}

TEST(V4l2Formats, SetFormatRefusesWhatCannotBeRight)
{
    Opened device(v4l2test::usbCamera());
    EXPECT_FALSE(device.driver->setFormat({PixelFormat::YUYV, 320, 240, 33333})); // not open
    ASSERT_TRUE(device.driver->open());
    // A size of zero or below is refused outright, whereas a positive size that is not offered is
    // replaced by the nearest one.
    EXPECT_FALSE(device.driver->setFormat({PixelFormat::YUYV, 0, 240, 33333}));
    EXPECT_FALSE(device.driver->setFormat({PixelFormat::YUYV, 320, -1, 33333}));
    v4l2test::Sink sink;
    ASSERT_TRUE(device.driver->start(sink.callbacks(), 2));
    // This is the request that was refused before open(), with a size and rate this camera does
    // offer, so only the running stream can be the reason for refusing it.
    EXPECT_FALSE(device.driver->setFormat({PixelFormat::YUYV, 320, 240, 33333})); // streaming
    // None of the refused calls has changed the format found at opening.
    EXPECT_EQ(device.driver->format(), (VideoFormat{PixelFormat::YUYV, 640, 480, 33333}));
}

TEST(V4l2Formats, DeviceWithoutFrameRateControlKeepsTheRequestedInterval)
{
    FakeNode node = v4l2test::usbCamera();
    // With rate control this camera turns even 200000 us into 66667, so an interval of 100000 can
    // only survive because the device has no say in it.
    node.supportsParm = false;
    Opened device(node);
    ASSERT_TRUE(device.driver->open());
    ASSERT_TRUE(device.driver->setFormat({PixelFormat::YUYV, 320, 240, 100000}));
    EXPECT_EQ(device.driver->format().frameIntervalUs, 100000u);
}

TEST(V4l2Formats, OpenFailsWhenTheDeviceIsBusyGoneOrNoCamera)
{
    struct Case {
        const char* what;
        std::function<void(FakeV4l2Device&)> arrange;
    };
    const Case cases[] = {
        {"busy on open", [](FakeV4l2Device& f) { f.setBusy(kDevicePath, true); }},
        {"another process streams", [](FakeV4l2Device& f) { f.setStreamingElsewhere(kDevicePath, true); }},
        {"unplugged", [](FakeV4l2Device& f) { f.unplug(kDevicePath); }},
    };
    for (const Case& c : cases) {
        Opened device(v4l2test::usbCamera());
        // The trouble starts after the driver is made and before it opens, so open() itself has to
        // notice it.
        c.arrange(*device.fake);
        EXPECT_FALSE(device.driver->open()) << c.what;
        EXPECT_FALSE(device.driver->isOpen()) << c.what;
        // A failed open() must not leave a descriptor behind, whatever the point at which it gave
        // up.
        EXPECT_EQ(device.fake->openDescriptors(kDevicePath), 0) << c.what;
    }

    FakeNode output = v4l2test::usbCamera();
    // The capabilities are replaced, not extended: the node can stream but no longer claims to
    // capture.
    output.caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
    EXPECT_FALSE(Opened(output).driver->open());
    FakeNode unusable = v4l2test::usbCamera();
    // A capture device whose only format has no engine equivalent leaves nothing to choose from,
    // so opening it fails too.
    unusable.formats = {{V4L2_PIX_FMT_HEVC, {{640, 480}}, std::nullopt, {}, std::nullopt}};
    EXPECT_FALSE(Opened(unusable).driver->open());

    auto fake = std::make_shared<FakeV4l2Device>();
    EXPECT_FALSE(capwindow::makeV4l2Driver(fake, "/dev/video7")->open()); // no such node
}

TEST(V4l2Formats, InputsAreListedAndChosen)
{
    Opened device(v4l2test::usbCamera());
    ASSERT_TRUE(device.driver->open());
    const auto inputs = device.driver->inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1].index, 1);
    EXPECT_EQ(inputs[1].name, "Camera 2");
    EXPECT_TRUE(device.driver->setInput(1));
    EXPECT_EQ(device.driver->input(), 1);
    EXPECT_EQ(device.fake->input(kDevicePath), 1);
    EXPECT_FALSE(device.driver->setInput(5));
}

// Builds a control whose current value equals its default. With a step of 1, each integer from min
// to max is a valid setting.
FakeControl control(std::uint32_t id, std::uint32_t type, const char* name, std::int32_t min, std::int32_t max,
                    std::int32_t value, std::uint32_t flags = 0)
{
    FakeControl c;
    c.query.id = id;
    c.query.type = type;
    // The kernel structure holds the name as a fixed array of unsigned bytes, hence the cast;
    // snprintf cuts a longer name and still terminates it.
    std::snprintf(reinterpret_cast<char*>(c.query.name), sizeof(c.query.name), "%s", name);
    c.query.minimum = min;
    c.query.maximum = max;
    c.query.step = 1;
    c.query.default_value = value;
    c.query.flags = flags;
    c.value = value;
    return c;
}

// Of the seven ordinary controls only brightness, white balance and power line are expected to be
// listed. The others are inactive, disabled, read-only or a button, one reason each. nextCtrl
// decides whether the device supports the NEXT_CTRL walk.
FakeNode cameraWithControls(bool nextCtrl)
{
    FakeNode node = v4l2test::usbCamera();
    FakeControl powerLine = control(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line", 0, 2, 1);
    powerLine.menu = {"Disabled", "", "60 Hz"}; // index 1 is skipped by the device
    node.controls = {
        control(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 10),
        control(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 32, V4L2_CTRL_FLAG_INACTIVE),
        control(V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 100, 50, V4L2_CTRL_FLAG_DISABLED),
        control(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", 0, 100, 50, V4L2_CTRL_FLAG_READ_ONLY),
        control(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Auto", 0, 1, 1),
        powerLine,
        control(V4L2_CID_GAMMA, V4L2_CTRL_TYPE_BUTTON, "Gamma", 0, 0, 0),
    };
    if (nextCtrl) // class entries appear only in the NEXT_CTRL walk
        node.controls.push_back(control(V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0));
    node.supportsNextCtrl = nextCtrl;
    return node;
}

TEST(V4l2Controls, UsableControlsAreListedWithValuesAndMenus)
{
    // The driver must arrive at the same list whether or not the device can walk its controls with
    // NEXT_CTRL.
    for (bool nextCtrl : {true, false}) {
        Opened device(cameraWithControls(nextCtrl));
        ASSERT_TRUE(device.driver->open());
        const auto controls = device.driver->controls();
        ASSERT_EQ(controls.size(), 3u) << "next-ctrl " << nextCtrl;

        EXPECT_EQ(controls[0].name, "Brightness");
        EXPECT_EQ(controls[0].kind, ControlInfo::Kind::Integer);
        EXPECT_EQ(controls[0].minimum, -64);
        EXPECT_EQ(controls[0].maximum, 64);
        EXPECT_EQ(controls[0].value, 10);
        EXPECT_EQ(controls[1].kind, ControlInfo::Kind::Boolean);
        EXPECT_EQ(controls[1].value, 1);
        EXPECT_EQ(controls[2].kind, ControlInfo::Kind::Menu);
        // The skipped entry stays as an empty string, so a position in menuItems equals the
        // control's value: "60 Hz" is at 2. Dropping it would shift the later labels.
        EXPECT_EQ(controls[2].menuItems, (std::vector<std::string>{"Disabled", "", "60 Hz"}));
        EXPECT_EQ(controls[2].value, 1);
    }
}

TEST(V4l2Controls, SetControlTakesEffectAtOnceAlsoWhileStreaming)
{
    Opened device(cameraWithControls(true));
    ASSERT_TRUE(device.driver->open());
    EXPECT_TRUE(device.driver->setControl(V4L2_CID_BRIGHTNESS, -20));
    EXPECT_EQ(device.fake->controlValue(kDevicePath, V4L2_CID_BRIGHTNESS), -20);
    // The list is asked for again and shows the new value, not the 10 the device began with.
    EXPECT_EQ(device.driver->controls()[0].value, -20);

    // One above the maximum of 64 is refused, not clamped, unlike a size in setFormat().
    EXPECT_FALSE(device.driver->setControl(V4L2_CID_BRIGHTNESS, 65)); // out of range
    // 3 lies within the range of 0 to 100, so the read-only flag is what refuses it.
    EXPECT_FALSE(device.driver->setControl(V4L2_CID_HUE, 3));         // read-only
    EXPECT_FALSE(device.driver->setControl(0x12345678, 1));           // no such control

    v4l2test::Sink sink;
    ASSERT_TRUE(device.driver->start(sink.callbacks(), 2));
    // Unlike the format, a control may change during a stream. 2 selects "60 Hz".
    EXPECT_TRUE(device.driver->setControl(V4L2_CID_POWER_LINE_FREQUENCY, 2));
    EXPECT_EQ(device.fake->controlValue(kDevicePath, V4L2_CID_POWER_LINE_FREQUENCY), 2);
    // The sink is declared after the device and so destroyed before it; stopping here ends the
    // stream while the sink still exists.
    device.driver->stop();
}

} // namespace
