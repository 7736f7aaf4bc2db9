// The tap on a window's frames: a recording of a watched scene leaves its seconds, its events'
// pictures and the event notices, and nothing of the time no recording ran.
#include "activity/activity_index.h"
#include "activity/event_command.h"
#include "capwindow/watch/activity_tap.h"
#include "capwindow/watch/grey_sample.h"
#include "support/recorder_test_support.h"
#include "watched_scene.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <turbojpeg.h>

using namespace capwindow;

namespace {

// Feeds made-up camera frames to an ActivityTap and checks what it leaves: notices through the
// callback, JPEG files, and index lines in the recording's folder. Frames carry their own time,
// counted from kTapEpoch, so forty seconds of scene pass without waiting. The recording is opened
// and closed between frames, and the index must hold the seconds within it alone. The grey sampler
// and the event command are tested apart from the tap.
constexpr std::int64_t kTapEpoch = 1'800'000'000;

// The scene's picture as a camera's YUYV frame twice its size.
FramePtr yuyvFrame(const activity::GreyPicture& picture, std::int64_t timestampUs)
{
    auto frame = std::make_shared<Frame>();
    frame->format = PixelFormat::YUYV;
    frame->width = picture.width * 2;
    frame->height = picture.height * 2;
    // YUYV packs two bytes to a pixel: a 160 by 90 picture becomes a 320 by 180 frame with a
    // stride of 640 and 115200 bytes.
    frame->stride = frame->width * 2;
    frame->size = static_cast<std::size_t>(frame->stride) * frame->height;
    frame->data.resize(frame->size);
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x) {
            std::uint8_t* p = frame->data.data() + static_cast<std::size_t>(y) * frame->stride + x * 2;
            // Halving x and y spreads one grey value over a 2 by 2 block. Byte 0 is the
            // brightness, and the 128 after it is neutral colour.
            p[0] = picture.pixels[static_cast<std::size_t>(y / 2) * picture.width + x / 2];
            p[1] = 128;
        }
    frame->timestampUs = timestampUs;
    return frame;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

TEST(ActivityTap, ARecordingLeavesItsSecondsEventsAndPictures)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::vector<EventNotice> notices;
    ActivityTapSettings settings;
    settings.wallMinusSteadyUs = 0; // frame timestamps are unix time here
    // The callback fills notices by reference, so that vector is declared before the tap and
    // outlives it.
    settings.onEvent = [&](const EventNotice& notice) { notices.push_back(notice); };
    ActivityTap tap(settings);

    scene::WatchedScene watched(160, 90, {40, {{12, 4}, {27, 3}}, {20}, 30, 0.2, 4.0});
    const std::string file = folder + "/120000.avi";
    for (int i = 0; i < 40 * 10; ++i) { // a camera at 10 frames a second
        const double t = i / 10.0;
        // Opened before frame 50 is offered, so second 5 is indexed; closed before frame 390, so
        // 38 is the last second in.
        if (i == 5 * 10)
            tap.fileStarted(file, (kTapEpoch + 5) * 1000);
        if (i == 39 * 10)
            tap.fileEnded((kTapEpoch + 39) * 1000);
        // The product is about 1.8e15, below the 2^53 up to which a double holds whole numbers
        // exactly, so full seconds do not slip into the one before.
        tap.offer(yuyvFrame(watched.at(t), static_cast<std::int64_t>((kTapEpoch + t) * 1e6)));
        tap.flush();
    }

    ASSERT_EQ(notices.size(), 2u);
    const double starts[] = {12, 27};
    for (std::size_t i = 0; i < notices.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(notices[i].start - kTapEpoch), starts[i], 1.0) << i;
        EXPECT_EQ(notices[i].file, file);
        // Offsets count from the recording's start at second 5: the crossing at 12 lies 7 s into
        // the file.
        EXPECT_NEAR(notices[i].offsetSeconds, starts[i] - 5, 1.0) << i;
        ASSERT_TRUE(fileExists(notices[i].picture)) << notices[i].picture;
        std::ifstream picture(notices[i].picture, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(picture)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 2u);
        // A JPEG opens with FF D8. The cast is needed because a signed char would give -1 here,
        // not 255.
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    }

    const activity::ActivityIndex index = activity::readIndex(folder);
    ASSERT_EQ(index.files.size(), 1u);
    EXPECT_EQ(index.files[0].name, "120000.avi");
    EXPECT_EQ(index.files[0].startMs, (kTapEpoch + 5) * 1000);
    EXPECT_EQ(index.files[0].endMs, (kTapEpoch + 39) * 1000);
    ASSERT_FALSE(index.seconds.empty());
    EXPECT_EQ(index.seconds.front().second, kTapEpoch + 5);  // nothing before the recording
    EXPECT_EQ(index.seconds.back().second, kTapEpoch + 38);  // nor after it
    EXPECT_EQ(index.pictures.size(), 2u);
    // The events found afterwards are those said while recording.
    const std::vector<activity::Event> events = activity::findEvents(index.seconds);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].start, notices[0].start);
    EXPECT_EQ(events[1].start, notices[1].start);
}

TEST(GreySampler, ReadsEveryFormatAlikeAndRefusesShortFrames)
{
    scene::WatchedScene watched(160, 90, {10, {}, {}, 60, 0.0, 0.0});
    const activity::GreyPicture picture = watched.at(0);
    const FramePtr yuyv = yuyvFrame(picture, 0);

    // The same picture as a JPEG from a camera, eight times the size (decoded at an eighth).
    const int width = yuyv->width * 8, height = yuyv->height * 8;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    // The JPEG is 2560 wide and the picture 160, so each grey value fills a 16 by 16 block, the
    // same in all three channels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(static_cast<std::size_t>(y) * width + x) * 3 + c] = picture.pixels[(y / 16) * 160 + x / 16];
    const FramePtr jpeg = recordertest::cameraJpegFrame(bgr.data(), width, height, TJSAMP_444, 90);
    ASSERT_TRUE(jpeg);

    GreySampler sampler;
    activity::GreyPicture fromYuyv, fromJpeg;
    ASSERT_TRUE(sampler.sample(*yuyv, fromYuyv));
    ASSERT_TRUE(sampler.sample(*jpeg, fromJpeg));
    EXPECT_EQ(fromYuyv.width, 160);
    EXPECT_EQ(fromJpeg.width, 160);
    ASSERT_EQ(fromYuyv.pixels.size(), fromJpeg.pixels.size());
    double difference = 0;
    for (std::size_t i = 0; i < fromYuyv.pixels.size(); ++i)
        difference += std::abs(int(fromYuyv.pixels[i]) - int(fromJpeg.pixels[i]));
    // JPEG is lossy, so the two are not equal byte for byte; their mean difference has to stay
    // under four grey levels.
    EXPECT_LT(difference / fromYuyv.pixels.size(), 4.0);

    // Each copy keeps its data and changes one field: half the stated size for YUYV, 20 bytes of a
    // JPEG, and another format on a frame that is otherwise readable.
    Frame shortFrame = *yuyv;
    shortFrame.size /= 2;
    Frame brokenJpeg = *jpeg;
    brokenJpeg.size = 20;
    Frame h264 = *yuyv;
    h264.format = PixelFormat::H264;
    activity::GreyPicture out;
    EXPECT_FALSE(sampler.sample(shortFrame, out));
    EXPECT_FALSE(sampler.sample(brokenJpeg, out));
    EXPECT_FALSE(sampler.sample(h264, out));
    EXPECT_TRUE(sampler.sample(*jpeg, out)); // a broken one does not spoil the next
}

TEST(EventCommand, RunsTheProgramWithItsArgumentsAndSaysWhenItCannot)
{
    QTemporaryDir dir;
    // A shell would split this name at the spaces and the semicolon and try to run what is in the
    // brackets.
    const std::string made = dir.path().toStdString() + "/a file; with $(words)";
    // True means only that the program was started, which is why the test then waits for the file.
    ASSERT_TRUE(activity::runEventCommand("touch", {made}));
    // The child runs on its own; its file appears when it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fileExists(made) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fileExists(made)); // the name reached it whole: no shell read it
    EXPECT_FALSE(activity::runEventCommand(dir.path().toStdString() + "/no such program", {}));
}
