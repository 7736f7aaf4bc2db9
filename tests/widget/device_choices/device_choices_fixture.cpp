/*
 * Sets up a fake camera that offers Motion JPEG, YUYV and H.264, a device hub over it and the
 * program's form, and drives recordings through the form's buttons. The frame generator looks up
 * the kind to send for each frame, so a test can change it while the camera runs. Recorder starts
 * go through a wrapper that logs each configuration and result; record and monitor wait on these
 * logs and pair their entries by position. The logs are guarded by the fixture's mutex, the H.264
 * state by its own, since callbacks touch both.
 */
#include "device_choices_fixture.h"

#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "capwindow/capture_services.h"
#include "platform/window_class.h"
#include "support/event_loop_wait.h"
#include "support/fake_v4l2_devices.h"
#include "support/fake_v4l2_images.h"

#include "capwindow/media/h264_nal.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QTest>

#include <utility>

namespace devicechoices {
namespace {

// A JPEG without its Huffman tables, as USB cameras send them: the decoder takes the
// standard tables of the JPEG specification's annex K.
std::vector<std::uint8_t> withoutHuffmanTables(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2); // SOI
    std::size_t at = 2;
    // Walks the marker segments up to SOS (FF DA). What follows is entropy-coded data without
    // segment lengths, so it is copied whole after the loop.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        // The stored length is big-endian and counts its own two bytes but not the marker, hence
        // the extra 2: bytes 01 A2 give 418, so the segment takes 420.
        const std::size_t length = 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xC4)
            out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(std::min(at + length, jpeg.size())));
        // May step past the end when the last segment is cut off; the loop then stops and the copy
        // below is clamped to nothing.
        at += length;
    }
    out.insert(out.end(), jpeg.begin() + long(std::min(at, jpeg.size())), jpeg.end()); // SOS to EOI
    return out;
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return testsupport::waitInEventLoop(condition, timeoutMs);
}

void DeviceChoicesTest::SetUp()
{
    ASSERT_TRUE(temp.isValid());
    fakev4l2::FakeNode camera;
    camera.card = "JPEG Camera";
    camera.formats = {{V4L2_PIX_FMT_MJPEG, {{kWidth, kHeight}}, std::nullopt, {{1, 30}}, std::nullopt},
                      {V4L2_PIX_FMT_YUYV, {{kWidth, kHeight}}, std::nullopt, {{1, 30}}, std::nullopt},
                      {V4L2_PIX_FMT_H264, {{kWidth, kHeight}}, std::nullopt, {{1, 30}}, std::nullopt}};
    // A button control carries no value: writing to it is itself the request for a key frame.
    fakev4l2::FakeControl forceKeyFrame;
    forceKeyFrame.query.id = V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME;
    forceKeyFrame.query.type = V4L2_CTRL_TYPE_BUTTON;
    forceKeyFrame.query.maximum = 1;
    forceKeyFrame.query.flags = V4L2_CTRL_FLAG_WRITE_ONLY;
    camera.controls = {forceKeyFrame};
    camera.onControlSet = [h264 = h264_](std::uint32_t id, std::int32_t) {
        if (id != V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME)
            return;
        std::lock_guard lock(h264->mutex);
        // Requests are counted even when the camera is set to ignore them, so a test can tell that
        // it was asked although no IDR is forced.
        ++h264->requests;
        h264->requested = h264->honoursRequests;
    };
    device->addNode(kCamera, camera);
    // Each of the eight gets its own colour (the first varying value runs from 0 to 210, the
    // second from 200 down to 60), so that their hashes can tell them apart.
    for (int i = 0; i < 8; ++i)
        jpegs_->push_back(withoutHuffmanTables(fakev4l2::solidImage(V4L2_PIX_FMT_MJPEG, kWidth, kHeight,
                                                                    std::uint8_t(30 * i), std::uint8_t(200 - 20 * i), 90)));
    const auto yuyv = fakev4l2::solidImage(V4L2_PIX_FMT_YUYV, kWidth, kHeight, 90, 120, 150);
    // Captures the shared state instead of `this`. JPEGs are taken in turn: frame 10 gets picture
    // 10 % 8 = 2.
    device->setGenerator(kCamera, 33333, [sends = sends_, jpegs = jpegs_, yuyv, h264 = h264_](std::uint64_t index) {
        switch (sends->load()) {
        case V4L2_PIX_FMT_MJPEG: return fakev4l2::FakeFrame{(*jpegs)[index % jpegs->size()], 0};
        case V4L2_PIX_FMT_H264: {
            // Held during encoding too, as it covers the encoder, the request flag and the `sent`
            // map. Exchanging the flag for false makes one request force one IDR only.
            std::lock_guard lock(h264->mutex);
            fakev4l2::FakeFrame frame{h264->camera.encode(std::uint32_t(index), std::exchange(h264->requested, false)), 0};
            if (h264->parameterSetsOnce)
                frame.bytes = testsupport::withoutParameterSets(frame.bytes);
            // Hashed after the parameter sets may have been taken out, so the map describes the
            // bytes as they leave the camera.
            const QByteArray md5 = QCryptographicHash::hash(
                QByteArrayView(frame.bytes.data(), qsizetype(frame.bytes.size())), QCryptographicHash::Md5);
            // Maps each access unit's hash to whether it is an IDR. It is entered before the frame
            // is delivered, so a recorded packet can always be looked up.
            h264->sent[md5.toHex().toStdString()] = capwindow::classifyAccessUnit(frame.bytes.data(), frame.bytes.size()).idr;
            return frame;
        }
        default: return fakev4l2::FakeFrame{yuyv, 0};
        }
    });

    hub = std::make_shared<capwindow::DeviceHub>(fakev4l2::devicesThenTestPattern(device));
    capwindow::CaptureServices services;
    services.hub = hub;
    services.videoFormatDialog = capwindow::runVideoFormatDialog;
    services.compressionDialog = capwindow::runCompressionDialog;
    // Keeps recordings made without a chosen file name inside the temporary folder.
    services.defaultCaptureFile = temp.filePath(QStringLiteral("capture.avi")).toStdString();
    services.startRecorder = [this](const capwindow::RecorderConfig& config,
                                    capwindow::Recorder::FinishedCallback finished, capwindow::Error* error) {
        {
            // Logged before the recorder starts, so a configuration is there before its result.
            // The lock ends with this block, as the finish callback takes the same mutex.
            std::lock_guard lock(mutex_);
            started_.push_back(config);
        }
        return capwindow::Recorder::start(
            config,
            [this, finished = std::move(finished)](const capwindow::RecorderResult& result) {
                {
                    // The result is logged before the window hears of it and the lock is released
                    // before `finished` runs, so that callback is free to lead to code that locks
                    // again.
                    std::lock_guard lock(mutex_);
                    finished_.push_back(result);
                }
                finished(result);
            },
            error);
    };
    // Has to come before the form makes a capture window, which gets these services through its
    // class.
    capwindow::registerCaptureWindowClassWith(services);

    CaptureWindowHandle = 0;
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void DeviceChoicesTest::TearDown()
{
    // The form goes first, while the hub and this fixture, which its recordings call back into,
    // still exist. Registering the class anew then replaces the services that refer to both, and
    // the hub is released last.
    form.reset();
    CaptureWindowHandle = 0;
    platform::registerWindowClass(capture::kCaptureWindowClass, {});
    hub.reset();
}

capture::CAPSTATUS DeviceChoicesTest::status() const
{
    // Zeroed first, so a query that fills in nothing reads as no live window and no frames, and a
    // waiting test just keeps polling.
    capture::CAPSTATUS s{};
    capture::capGetStatus(CaptureWindowHandle, &s, capture::kCapStatusSize);
    return s;
}

DeviceChoicesTest::Recording DeviceChoicesTest::record(std::uint32_t frames)
{
    // finished_ grows over the whole test, so a new result is recognised by the count going up.
    std::size_t before = 0;
    {
        std::lock_guard lock(mutex_);
        before = finished_.size();
    }
    form->Button6Click();
    EXPECT_TRUE(waitUntil([&] { return status().dwCurrentVideoFrame >= frames; }))
        << "frames recorded: " << status().dwCurrentVideoFrame;
    form->Button7Click();
    // Waits for both the logged result and the window's idle state, so the next recording can
    // begin at once. The condition takes the mutex itself; the caller must not hold it.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex_);
        return finished_.size() > before && !status().fCapturingNow;
    }));
    std::lock_guard lock(mutex_);
    if (finished_.size() <= before || started_.empty()) {
        ADD_FAILURE() << "no recording finished";
        return {};
    }
    // Recordings made here run one at a time, so the last entries of the two logs belong together.
    return {started_.back(), finished_.back()};
}

std::vector<DeviceChoicesTest::Recording> DeviceChoicesTest::monitor(const QString& folder, int seconds,
                                                                 std::size_t segments)
{
    std::size_t before = 0;
    {
        std::lock_guard lock(mutex_);
        before = finished_.size();
    }
    form->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(folder);
    form->findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QString::number(seconds));
    form->Button9Click();
    // The time allowed grows with the work: three segments of one second get 15000 + 2000 * 1 * 3
    // = 21000 ms.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex_);
        return finished_.size() >= before + segments;
    }, 15000 + 2000 * seconds * int(segments)));
    // The same button stops monitoring. That cuts the running segment short, so the result can
    // hold more than `segments` entries, the last one not ended by its time limit.
    form->Button9Click();
    EXPECT_TRUE(waitUntil([&] { return !status().fCapturingNow; }));
    std::lock_guard lock(mutex_);
    std::vector<Recording> done;
    // Segments finish in the order they start, so equal positions match. This needs earlier
    // recordings to be finished on entry, as `before` indexes both logs; a start without a result
    // yet is left out.
    for (std::size_t i = before; i < finished_.size() && i < started_.size(); ++i)
        done.push_back({started_[i], finished_[i]});
    return done;
}

} // namespace devicechoices
