// The preview's pictures: the size a frame is shown at, the reduced JPEG decode, and real
// 4K frames of every kind shrunk to a window's size with their colours in place.
#include "capwindow/preview/preview_decoder.h"

#include "support/media_probe.h"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <QColor>

namespace capwindow {
namespace {

TEST(PreviewDecoder, SizeShownAndJpegReduction)
{
    struct Case {
        QSize frame, area, shown;
        int reduction;
    };
    const Case cases[] = {
        {{320, 240}, {320, 280}, {320, 240}, 1},     // fits: its own size
        {{1920, 1080}, {1920, 1080}, {1920, 1080}, 1},
        {{3840, 2160}, {800, 600}, {800, 450}, 4},   // 960x540 decoded, then shrunk
        {{3840, 2160}, {480, 400}, {480, 270}, 8},   // exactly an eighth
        {{3840, 2160}, {481, 400}, {481, 270}, 4},   // one pixel more than an eighth
        {{3840, 2160}, {1000, 2000}, {1000, 562}, 2},
        {{1920, 1080}, {300, 1000}, {300, 168}, 4},  // a tall, narrow area
        {{1000, 1000}, {999, 5000}, {999, 999}, 1},
        {{3840, 2160}, {0, 0}, {}, 0},               // nothing seen: nothing to decode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 in %3x%4").arg(c.frame.width()).arg(c.frame.height()).arg(c.area.width()).arg(c.area.height()).toStdString());
        EXPECT_EQ(previewSize(c.frame, c.area), c.shown);
        if (c.reduction) {
            EXPECT_EQ(jpegReduction(c.frame, c.shown), c.reduction);
        }
    }
}

// The four quarters of media_probe's pattern as they come out of a picture 800x450.
void expectQuarters(const QImage& picture)
{
    ASSERT_EQ(picture.size(), QSize(800, 450));
    ASSERT_EQ(picture.format(), QImage::Format_RGB32);
    const struct {
        int x, y;
        QColor colour;
    } spots[] = {{200, 150}, {600, 150}, {200, 340}, {600, 340}};
    const QColor expected[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};
    for (int i = 0; i < 4; ++i) {
        const QColor seen = picture.pixelColor(spots[i].x, spots[i].y);
        EXPECT_NEAR(seen.red(), expected[i].red(), 12) << "spot " << i;
        EXPECT_NEAR(seen.green(), expected[i].green(), 12) << "spot " << i;
        EXPECT_NEAR(seen.blue(), expected[i].blue(), 12) << "spot " << i;
        EXPECT_EQ(seen.alpha(), 255);
    }
}

MutableFramePtr jpegFrame(const Frame& bgr, int quality = 85)
{
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(compressor, bgr.bytes(), bgr.width, bgr.stride, bgr.height, TJPF_BGR, &jpeg, &size,
                          TJSAMP_422, quality, 0),
              0);
    auto frame = std::make_shared<Frame>();
    frame->format = PixelFormat::MJPEG;
    frame->width = bgr.width;
    frame->height = bgr.height;
    frame->data.assign(jpeg, jpeg + size);
    frame->size = size;
    tjFree(jpeg);
    tjDestroy(compressor);
    return frame;
}

TEST(PreviewDecoder, FourKFramesOfEveryKindShrinkToTheWindow)
{
    const auto bgr = mediaprobe::makePatternFrame(PixelFormat::BGR24, 3840, 2160, 0x1234, 0);
    for (const PixelFormat format : {PixelFormat::BGR24, PixelFormat::YUYV, PixelFormat::NV12, PixelFormat::MJPEG}) {
        SCOPED_TRACE(pixelFormatName(format));
        const FramePtr frame =
            format == PixelFormat::MJPEG ? jpegFrame(*bgr) : mediaprobe::makePatternFrame(format, 3840, 2160, 0x1234, 0);
        auto decoder = makePreviewDecoder(format);
        ASSERT_TRUE(decoder);
        QImage picture;
        ASSERT_TRUE(decoder->decode(*frame, previewSize(QSize(3840, 2160), QSize(800, 600)), picture));
        expectQuarters(picture);
    }
}

TEST(PreviewDecoder, RefusesDamagedAndMislabelledJpegAndGoesOn)
{
    const auto bgr = mediaprobe::makePatternFrame(PixelFormat::BGR24, 640, 480, 7, 0);
    const MutableFramePtr good = jpegFrame(*bgr);
    auto decoder = makePreviewDecoder(PixelFormat::MJPEG);
    QImage picture;

    Frame cut = *good; // the second half of the image lost on the way
    cut.size = good->size / 2;
    EXPECT_FALSE(decoder->decode(cut, QSize(320, 240), picture));
    Frame mislabelled = *good; // a frame that claims another size than its header
    mislabelled.width = 1280;
    mislabelled.height = 960;
    EXPECT_FALSE(decoder->decode(mislabelled, QSize(320, 240), picture));
    Frame garbage = *good;
    std::fill(garbage.data.begin() + 2, garbage.data.begin() + 200, 0xA5);
    EXPECT_FALSE(decoder->decode(garbage, QSize(320, 240), picture));
    Frame empty = *good;
    empty.size = 0;
    EXPECT_FALSE(decoder->decode(empty, QSize(320, 240), picture));
    EXPECT_TRUE(picture.isNull()) << "nothing written on a refusal";

    ASSERT_TRUE(decoder->decode(*good, QSize(320, 240), picture)) << "the next good frame decodes";
    EXPECT_EQ(picture.size(), QSize(320, 240));
    EXPECT_GT(picture.pixelColor(40, 80).red(), 240);
}

} // namespace
} // namespace capwindow
