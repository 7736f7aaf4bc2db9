// A camera that sends H.264 is recorded with its own access units, byte for byte, each file
// beginning at an IDR and only IDRs marked as key frames, so that ffmpeg and GStreamer play
// every file on its own and seek in it; its preview is decoded; Motion JPEG is one pick away.
#include "device_choices_fixture.h"

#include "platform/handle_table.h"
#include "capwindow/recording/compression.h"
#include "support/media_probe.h"
#include "support/under_sanitizer.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>

#include <algorithm>
#include <sstream>

namespace devicechoices {
namespace {

using capwindow::Codec;

// The video packets ffmpeg reads without decoding, empty ones left out: MD5 and key flag.
struct Packet {
    std::string md5;
    bool key = false;
};

std::vector<Packet> storedPackets(const std::string& path)
{
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                out.push_back(line);
        return out;
    };
    const auto flags = lines(mediaprobe::run("ffprobe -v error -select_streams v:0 -show_entries packet=size,flags "
                                             "-of csv=p=0 " + mediaprobe::quote(path)).out);
    const auto hashes = lines(mediaprobe::run("ffmpeg -nostdin -v error -i " + mediaprobe::quote(path) +
                                              " -map 0:v -c copy -f framemd5 - 2>/dev/null").out);
    std::vector<Packet> packets;
    std::size_t h = 0;
    for (const std::string& line : flags) { // "size,flags"
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos || std::stol(line.substr(0, comma)) == 0)
            continue;
        while (h < hashes.size() && std::stol(hashes[h].substr(hashes[h].rfind(',', hashes[h].rfind(',') - 1) + 1)) == 0)
            ++h;
        if (h >= hashes.size())
            break;
        packets.push_back({hashes[h].substr(hashes[h].rfind(',') + 2), line.find('K', comma) != std::string::npos});
        ++h;
    }
    return packets;
}

// The numbers of the pictures ffmpeg decodes, and what it said while decoding.
std::vector<std::uint32_t> decodedNumbers(const std::string& path, std::string* complaints)
{
    std::vector<std::uint32_t> numbers;
    for (const auto& rgb : mediaprobe::decodeRgb(path, kWidth, kHeight, "", complaints))
        numbers.push_back(mediaprobe::readNumber(rgb, kWidth));
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end()); // empty chunks repeat a picture
    return numbers;
}

// What GStreamer's avidemux ! h264parse ! avdec_h264 says while playing the whole file.
std::string gstreamerComplaints(const std::string& path)
{
    const auto r = mediaprobe::run("gst-launch-1.0 -q filesrc location=" + mediaprobe::quote(path) +
                                   " ! avidemux ! h264parse ! avdec_h264 ! fakesink 2>&1");
    return r.exitCode == 0 ? "" : "exit " + std::to_string(r.exitCode) + ": " + r.out;
}

// The number of the picture GStreamer shows after seeking to `seconds`; -1 when it fails.
long gstreamerSeek(const std::string& path, double seconds)
{
    const auto r = mediaprobe::run("/usr/bin/python3 " RECORDER_TEST_SUPPORT_DIR "/gst_seek.py " +
                                   mediaprobe::quote(path) + " " + std::to_string(seconds) + " " +
                                   std::to_string(kWidth) + " " + std::to_string(kHeight) + " 2>&1");
    return r.exitCode == 0 ? std::atol(r.out.c_str()) : -1;
}

long ffmpegSeek(const std::string& path, double seconds)
{
    std::string said;
    const auto frames = mediaprobe::decodeRgb(path, kWidth, kHeight, "-ss " + std::to_string(seconds), &said);
    return frames.empty() || !said.empty() ? -1 : long(mediaprobe::readNumber(frames.front(), kWidth));
}

class CameraH264 : public DeviceChoicesTest {
protected:
    void SetUp() override
    {
        DeviceChoicesTest::SetUp();
        ASSERT_TRUE(h264().camera.ready()) << "no H.264 encoder in libavcodec";
        form->Button1Click();
        cameraSends(V4L2_PIX_FMT_H264);
        ASSERT_TRUE(withDialog<QDialog>(&TForm1::Button3Click, [&](QDialog& d) {
            auto* box = d.findChild<QComboBox*>(QStringLiteral("formatBox"));
            box->setCurrentIndex(box->findData(static_cast<int>(capwindow::PixelFormat::H264)));
            ASSERT_GE(box->currentIndex(), 0) << "H.264 is offered";
            d.accept();
        }));
        ASSERT_TRUE(waitUntil([&] { return status().fLiveWindow == 1; }));
    }

    // The codecs the compression dialog offers and the one it opens on; picks `pick` if given.
    Codec compressionDialog(std::vector<Codec>* offered = nullptr, std::optional<Codec> pick = std::nullopt)
    {
        Codec shown{};
        EXPECT_TRUE(withDialog<QDialog>(&TForm1::Button2Click, [&](QDialog& d) {
            auto* box = d.findChild<QComboBox*>(QStringLiteral("codecBox"));
            shown = static_cast<Codec>(box->currentData().toInt());
            for (int i = 0; offered && i < box->count(); ++i)
                offered->push_back(static_cast<Codec>(box->itemData(i).toInt()));
            if (pick) {
                box->setCurrentIndex(box->findData(static_cast<int>(*pick)));
                d.accept();
            } else {
                d.reject();
            }
        }));
        return shown;
    }

    // Every stored packet is one the camera sent, key frames exactly at its IDRs, the first an
    // IDR. IDRs that came without their parameter sets are stored with them put in front.
    void expectCopiedAsSent(const std::string& file, bool setsPutInFront = false)
    {
        const std::vector<Packet> packets = storedPackets(file);
        ASSERT_FALSE(packets.empty()) << file;
        std::lock_guard lock(h264().mutex);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto sent = h264().sent.find(packets[i].md5);
            if (setsPutInFront && sent == h264().sent.end() && packets[i].key)
                continue;
            ASSERT_NE(sent, h264().sent.end()) << "packet " << i << " is not one the camera sent";
            EXPECT_EQ(packets[i].key, sent->second) << "packet " << i << ": key flag against IDR";
        }
        EXPECT_TRUE(packets.front().key) << "the file begins at an IDR";
    }

    // The numbers ffmpeg reads from the file; it plays without a word from ffmpeg or GStreamer.
    std::vector<std::uint32_t> expectPlays(const std::string& file)
    {
        std::string complaints;
        const std::vector<std::uint32_t> numbers = decodedNumbers(file, &complaints);
        EXPECT_EQ(complaints, "") << file;
        EXPECT_EQ(gstreamerComplaints(file), "") << file;
        EXPECT_FALSE(numbers.empty()) << file;
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << file;
        return numbers;
    }
};

TEST_F(CameraH264, IsRecordedAsItSendsPlaysAndSeeks)
{
    std::vector<Codec> offered;
    EXPECT_EQ(compressionDialog(&offered), Codec::H264Copy) << "the dialog opens on what will be used";
    EXPECT_NE(std::find(offered.begin(), offered.end(), Codec::H264Copy), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), Codec::MjpegCopy), offered.end()) << "it sends no JPEG";

    const int requestsBefore = [&] {
        std::lock_guard lock(h264().mutex);
        return h264().requests;
    }();
    const Recording copied = record(45);
    EXPECT_EQ(copied.config.compression.codec, Codec::H264Copy);
    {
        std::lock_guard lock(h264().mutex);
        EXPECT_GT(h264().requests, requestsBefore) << "the camera was asked for an IDR";
    }
    const std::string& file = copied.result.file;
    EXPECT_EQ(mediaprobe::probe(file).codec, "h264");
    expectCopiedAsSent(file);
    // A busy machine may lose frames at the camera: the file then goes on from the next IDR.
    const std::vector<std::uint32_t> numbers = expectPlays(file);
    ASSERT_GE(numbers.size(), 20u);

    // Seeking past the first group of pictures: both readers land on the same picture.
    const long viaFfmpeg = ffmpegSeek(file, 1.0), viaGstreamer = gstreamerSeek(file, 1.0);
    EXPECT_GT(viaFfmpeg, long(numbers.front()) + DeviceChoicesTest::kGop);
    EXPECT_EQ(viaGstreamer, viaFfmpeg);
}

// Under a sanitizer an IDR asked for at a cut comes a few frames later than it would.
constexpr std::uint32_t kSlowerAtCut = testsupport::kUnderSanitizer ? 3 : 0;

TEST_F(CameraH264, EachMonitoringSegmentBeginsAtAnIdrAndPlaysOnItsOwn)
{
    const struct {
        const char* what;
        bool honoursRequests;
        bool parameterSetsOnce;
        std::uint32_t maxLostAtCut;
    } cases[] = {
        // Asked for an IDR when a segment starts, the camera sends one a frame or two later.
        {"camera answers requests for an IDR", true, false, 3 + kSlowerAtCut},
        // Otherwise the next segment waits for the camera's own next IDR.
        {"camera ignores requests", false, false, DeviceChoicesTest::kGop - 1},
        // The driver keeps the last ones and puts them in front of each IDR.
        {"camera sends its parameter sets only at first", true, true, 3 + kSlowerAtCut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(h264().mutex);
            h264().honoursRequests = c.honoursRequests;
            h264().parameterSetsOnce = c.parameterSetsOnce;
        }
        QDir folder(temp.path());
        ASSERT_TRUE(folder.mkpath(QString::fromLatin1(c.what)));
        const auto segments = monitor(folder.filePath(QString::fromLatin1(c.what)), 1, 3);
        ASSERT_GE(segments.size(), 3u);
        std::optional<std::uint32_t> lastNumber;
        for (const Recording& segment : segments) {
            SCOPED_TRACE(segment.result.file);
            // The segment that the stop cut short may have ended before the camera's first IDR:
            // with nothing to play it leaves no file. Any other must have one.
            if (&segment == &segments.back() && segment.result.reason != capwindow::StopReason::TimeLimit &&
                segment.result.file.empty())
                continue;
            EXPECT_EQ(segment.config.compression.codec, Codec::H264Copy);
            expectCopiedAsSent(segment.result.file, c.parameterSetsOnce);
            const std::vector<std::uint32_t> numbers = expectPlays(segment.result.file);
            if (numbers.empty())
                continue;
            if (lastNumber) {
                EXPECT_GT(numbers.front(), *lastNumber);
                EXPECT_LE(numbers.front() - *lastNumber - 1, c.maxLostAtCut) << "lost at the cut";
                std::printf("[ %s ] lost at the cut: %u frames\n", c.what, numbers.front() - *lastNumber - 1);
            }
            lastNumber = numbers.back();
        }
    }
}

TEST_F(CameraH264, PreviewShowsTheDecodedPicturesAndMotionJpegIsOnePickAway)
{
    QWidget* window = platform::widgetOf(CaptureWindowHandle);
    ASSERT_TRUE(window);
    std::uint32_t first = 0, later = 0;
    auto shownNumber = [&] {
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB888);
        std::vector<std::uint8_t> rgb;
        for (int y = 0; y < kHeight; ++y)
            rgb.insert(rgb.end(), shot.constScanLine(y), shot.constScanLine(y) + kWidth * 3);
        return mediaprobe::readNumber(rgb, kWidth);
    };
    ASSERT_TRUE(waitUntil([&] { return (first = shownNumber()) > 0; })) << "the preview shows a numbered picture";
    ASSERT_TRUE(waitUntil([&] { return (later = shownNumber()) > first; })) << "and moves on: " << first << " " << later;

    EXPECT_EQ(compressionDialog(nullptr, Codec::Mjpeg), Codec::H264Copy);
    const Recording encoded = record(25);
    EXPECT_EQ(encoded.config.compression.codec, Codec::Mjpeg);
    EXPECT_EQ(mediaprobe::probe(encoded.result.file).codec, "mjpeg");
    std::string complaints;
    const std::vector<std::uint32_t> numbers = decodedNumbers(encoded.result.file, &complaints);
    EXPECT_EQ(complaints, "");
    ASSERT_GE(numbers.size(), 15u);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(compressionDialog(), Codec::Mjpeg) << "the pick stays";
}

} // namespace
} // namespace devicechoices
