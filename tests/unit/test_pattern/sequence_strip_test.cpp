// The sequence strip on its own: encoding, decoding and the images it must refuse.
#include "capwindow/media/sequence_strip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace capwindow;

namespace {

const std::uint32_t kStripSequences[] = {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xAAAAAAAAu, 12345u};

struct Size {
    int width, height;
};

} // namespace

TEST(SequenceStrip, GeometryCoversTheWidthAndTheTopEighth)
{
    // The band is an eighth of the height: 120 / 8 = 15 and 1080 / 8 = 135. For 40 rows that would
    // be 5, which is raised to 8, and an image of 5 rows caps it at 5.
    EXPECT_EQ(sequenceStripRows(120), 15);
    EXPECT_EQ(sequenceStripRows(1080), 135);
    EXPECT_EQ(sequenceStripRows(40), 8); // at least 8 rows
    EXPECT_EQ(sequenceStripRows(5), 5);  // never more than the image
    // 333 does not divide by 32, so cells differ in width there. Each must still begin where the
    // one before ends, with no gap or overlap.
    for (int width : {160, 333, 1920}) {
        EXPECT_EQ(sequenceStripCell(0, width).x0, 0);
        EXPECT_EQ(sequenceStripCell(31, width).x1, width);
        for (int i = 1; i < 32; ++i)
            EXPECT_EQ(sequenceStripCell(i, width).x0, sequenceStripCell(i - 1, width).x1);
    }
}

TEST(SequenceStrip, RoundTripsInBgrAndLumaAtOddAndPaddedSizes)
{
    for (Size size : {Size{160, 120}, Size{333, 77}, Size{32, 8}, Size{1920, 1080}}) {
        // With 7 bytes of padding, code that took width * 3 for the stride would drift by 7 bytes
        // on every row.
        const int stride = size.width * 3 + 7; // padded rows
        // The image is reused for all sequences, so each encoding must fully replace the strip
        // before it.
        std::vector<std::uint8_t> image(static_cast<std::size_t>(stride) * size.height, 0x55);
        for (std::uint32_t sequence : kStripSequences) {
            encodeSequenceStrip(image.data(), size.width, size.height, stride, sequence);
            EXPECT_EQ(decodeSequenceStrip(image.data(), size.width, size.height, stride), sequence)
                << size.width << "x" << size.height << " " << sequence;

            // Takes the blue byte of each pixel as its brightness, which works because a black or
            // white cell has the same value in all three channels.
            std::vector<std::uint8_t> luma(static_cast<std::size_t>(size.width) * size.height);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    luma[static_cast<std::size_t>(y) * size.width + x] =
                        image[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3];
            EXPECT_EQ(decodeSequenceStripLuma(luma.data(), size.width, size.height, size.width), sequence);
        }
    }
}

TEST(SequenceStrip, MostSignificantBitIsTheLeftmostCell)
{
    // Each cell is 64 / 32 = 2 pixels wide, so cell 1 starts at byte 6. The band is 8 rows high,
    // as 16 / 8 = 2 is below the minimum, which makes row 8 the first one outside it.
    const int width = 64, height = 16, stride = width * 3;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(stride) * height);
    encodeSequenceStrip(image.data(), width, height, stride, 0x80000001u);
    EXPECT_EQ(image[0], 255);                        // cell 0, bit 31
    EXPECT_EQ(image[3 * 2], 0);                      // cell 1
    EXPECT_EQ(image[static_cast<std::size_t>(stride) - 1], 255); // cell 31, bit 0
    // Rows below the band are left alone.
    EXPECT_EQ(image[static_cast<std::size_t>(stride) * 8], 0);
}

TEST(SequenceStrip, RefusesImagesWithoutAStrip)
{
    const int width = 320, height = 240, stride = width * 3;
    // Mid grey is neither black nor white, so no cell can be read as a bit.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(stride) * height, 128);
    EXPECT_EQ(decodeSequenceStrip(grey.data(), width, height, stride), std::nullopt);

    std::vector<std::uint8_t> noise(grey.size());
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(decodeSequenceStrip(noise.data(), width, height, stride), std::nullopt);

    // Too small to hold 32 cells or 8 rows; a null image.
    EXPECT_EQ(decodeSequenceStrip(grey.data(), 31, 240, stride), std::nullopt);
    EXPECT_EQ(decodeSequenceStrip(grey.data(), 320, 7, stride), std::nullopt);
    EXPECT_EQ(decodeSequenceStrip(nullptr, width, height, stride), std::nullopt);
    // The row needs 320 * 3 = 960 bytes, and a stride of 320 would make the rows overlap.
    EXPECT_EQ(decodeSequenceStrip(grey.data(), width, height, width), std::nullopt); // stride too short
}
