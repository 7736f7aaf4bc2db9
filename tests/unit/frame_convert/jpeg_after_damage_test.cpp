// A damaged camera frame must cost only itself: every JPEG reader keeps accepting the whole
// frames that follow it (a header that broke off part-way once left the decompressor unable
// to read any later header, so every frame after it was dropped).
#include "capwindow/media/frame_convert.h"
#include "capwindow/recording/encoder.h"
#include "support/fake_v4l2_images.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace capwindow;

namespace {

constexpr int kWidth = 64, kHeight = 48;

// Wraps the bytes in a frame of the fixed size whether they are whole or damaged; the frame takes
// over the vector it is given.
Frame mjpegFrame(std::vector<std::uint8_t> bytes)
{
    Frame frame;
    frame.format = PixelFormat::MJPEG;
    frame.width = kWidth;
    frame.height = kHeight;
    // The size has to be read before the next line moves the vector away, after which its length
    // can no longer be relied on.
    frame.size = bytes.size();
    frame.data = std::move(bytes);
    return frame;
}

// Damaged frames whose header breaks off part-way, with intact start and end markers.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> damagedFrames(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases;
    std::vector<std::uint8_t> badLength = jpeg; // a quantisation table of impossible length
    const std::uint8_t dqtMarker[] = {0xFF, 0xDB};
    // The search starts behind the two bytes of the start marker. What it finds is the marker of
    // the first quantisation table, followed by a two-byte length, high byte first.
    const auto dqt = std::search(badLength.begin() + 2, badLength.end(), std::begin(dqtMarker), std::end(dqtMarker));
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. The condition below then keeps the end iterator from being
    // written through.
    EXPECT_NE(dqt, badLength.end());
    if (dqt != badLength.end()) {
        // The length becomes 1. It counts its own two bytes, so no valid segment can have less
        // than 2.
        dqt[2] = 0;
        dqt[3] = 1;
    }
    cases.push_back({"bad table length", badLength});
    std::vector<std::uint8_t> scrambled = jpeg;
    for (std::size_t i = 4; i < 120; ++i)
        scrambled[i] ^= 0x5A;
    cases.push_back({"scrambled header", scrambled});
    return cases;
}

TEST(JpegAfterDamage, WholeFramesAreStillAcceptedOnEveryPath)
{
    const std::vector<std::uint8_t> jpeg = fakev4l2::solidImage(V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 10, 20, 30);
    const Frame whole = mjpegFrame(jpeg);

    VideoFormat input;
    input.format = PixelFormat::MJPEG;
    input.width = kWidth;
    input.height = kHeight;
    EncoderSetup copySetup, mjpegSetup;
    Error error;
    // Both encoders, like the converter below, are made once and live through all cases. New ones
    // for each case would hide a state that a damaged frame leaves behind.
    auto copy = createMjpegCopyEncoder(input, &copySetup, &error);
    auto mjpeg = createMjpegEncoder(input, 75, &mjpegSetup, &error);
    ASSERT_TRUE(copy && mjpeg) << error.text;

    FrameConverter converter;
    std::vector<std::uint8_t> bgr(kWidth * 3 * kHeight), i420;
    ByteBuffer out;
    EncodedFrame result;
    // The order is the test: every reader first refuses the damaged frame, then the same object
    // must accept the whole one. The second case also follows the recovery from the first.
    for (const auto& [what, bytes] : damagedFrames(jpeg)) {
        const Frame damaged = mjpegFrame(bytes);
        EXPECT_FALSE(isPlausibleJpeg(damaged.bytes(), damaged.size, kWidth, kHeight)) << what;
        EXPECT_FALSE(converter.toBgr24(damaged, bgr.data(), kWidth * 3)) << what;
        EXPECT_FALSE(copy->encode(damaged, out, result)) << what;
        EXPECT_FALSE(mjpeg->encode(damaged, out, result)) << what;

        EXPECT_TRUE(isPlausibleJpeg(whole.bytes(), whole.size, kWidth, kHeight)) << "after " << what;
        EXPECT_TRUE(converter.toBgr24(whole, bgr.data(), kWidth * 3)) << "after " << what;
        EXPECT_TRUE(converter.toI420(whole, i420)) << "after " << what;
        EXPECT_TRUE(copy->encode(whole, out, result)) << "after " << what;
        EXPECT_TRUE(mjpeg->encode(whole, out, result)) << "after " << what;
    }
}

TEST(JpegAfterDamage, FrameClaimingMoreThanItsBufferIsRefused)
{
    VideoFormat input;
    input.format = PixelFormat::MJPEG;
    input.width = kWidth;
    input.height = kHeight;
    EncoderSetup setup;
    Error error;
    auto mjpeg = createMjpegEncoder(input, 75, &setup, &error);
    ASSERT_TRUE(mjpeg) << error.text;
    Frame frame = mjpegFrame(fakev4l2::solidImage(V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 10, 20, 30));
    // The image inside is whole, so only the comparison of the claimed size with the vector, here
    // 4096 bytes shorter, can lead to the refusal.
    frame.size = frame.data.size() + 4096;
    ByteBuffer out;
    EncodedFrame result;
    EXPECT_FALSE(mjpeg->encode(frame, out, result));
}

} // namespace
