// The compressor's quantisation: the steps a frame's DQT carries, and the dead zone, read
// back from the coefficients a decoder sees.
#include "capwindow/recording/jpeg_compressor.h"
#include "capwindow/recording/jpeg_quantiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <vector>

namespace capwindow {
namespace {

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// What a decoder reads from a frame: the luma's quantisation steps (natural order) and its
// first block's quantised coefficients.
struct LumaBlock {
    bool ok = false;
    std::vector<int> steps, levels;
};

LumaBlock readFirstLumaBlock(const std::uint8_t* data, std::size_t size)
{
    LumaBlock result;
    jpeg_decompress_struct d{};
    ErrorJump error{};
    d.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jumpOut;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d);
    const JQUANT_TBL* table = d.comp_info[0].quant_table;
    JBLOCKARRAY rows = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), coefficients[0], 0, 1, FALSE);
    for (int i = 0; i < DCTSIZE2; ++i) {
        result.steps.push_back(table->quantval[i]);
        result.levels.push_back(rows[0][0][i]);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    result.ok = true;
    return result;
}

TEST(JpegQuantiser, TablesStayBaselineAndFinerWithQuality)
{
    for (const int quality : {-5, 1, 10, 50, 85, 99, 100, 150}) {
        SCOPED_TRACE(quality);
        for (const auto step : quantisationTable(quality)) {
            EXPECT_GE(step, 1);
            EXPECT_LE(step, 255); // 8-bit tables: baseline JPEG
        }
    }
    for (const auto step : quantisationTable(100))
        EXPECT_EQ(step, 1);
    const auto coarse = quantisationTable(60), fine = quantisationTable(85);
    for (std::size_t i = 0; i < coarse.size(); ++i)
        EXPECT_LT(fine[i], coarse[i]) << "coefficient " << i;
}

// A grey picture of one 8x8 block with a horizontal cosine whose DCT coefficient is `fraction`
// steps of that coefficient's step, everything else zero. A coefficient is rounded up only
// from 5/8 of a step; the DC as usual from 1/2.
TEST(JpegQuantiser, RoundsUpOnlyFromFiveEighthsOfAStep)
{
    // The packaged libjpeg-turbo is 2.x, whose divisor tables are known: the fast way is built.
    EXPECT_TRUE(DeadZoneQuantiser::libraryDivisorsKnown);
    constexpr int quality = 10; // large steps, so whole-number samples hardly move the coefficient
    constexpr int w = 8, h = 8;
    const auto table = quantisationTable(quality);
    const double step = table[1];
    struct Case {
        double fraction;
        int level;
    };
    for (const Case c : {Case{0.4, 0}, Case{0.55, 0}, Case{0.7, 1}, Case{1.55, 1}, Case{1.7, 2}}) {
        SCOPED_TRACE(c.fraction);
        // Coefficient (0,1) of A cos((2x+1)pi/16) on every row is 8 A / sqrt 2.
        const double amplitude = c.fraction * step * std::sqrt(2.0) / 8;
        std::vector<std::uint8_t> bgr(w * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double value = 128 + amplitude * std::cos((2 * x + 1) * M_PI / 16);
                for (int k = 0; k < 3; ++k)
                    bgr[(y * w + x) * 3 + k] = static_cast<std::uint8_t>(std::lround(value));
            }
        for (const auto& [planes, requantise] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(planes ? "from planes" : "from BGR");
            SCOPED_TRACE(requantise ? "quantised again" : "in the library's divisors");
            JpegCompressor compressor(quality);
            if (requantise)
                compressor.alwaysRequantise();
            ByteBuffer out;
            std::size_t size = 0;
            if (planes) {
                std::vector<std::uint8_t> y(w * h), chroma(8 * 4, 128);
                for (int i = 0; i < w * h; ++i)
                    y[i] = bgr[i * 3];
                JpegCompressor::Planes p;
                p.data[0] = y.data();
                p.data[1] = p.data[2] = chroma.data();
                p.stride[0] = w;
                p.stride[1] = p.stride[2] = 8;
                ASSERT_TRUE(compressor.compressPlanes(p, w, h, out, &size));
            } else {
                ASSERT_TRUE(compressor.compressPacked(bgr.data(), w * 3, w, h, true, out, &size));
            }
            // Where the library's divisors are known, the dead zone must not cost a second pass.
            EXPECT_EQ(compressor.deadZoneInLibraryDivisors(), !requantise && DeadZoneQuantiser::libraryDivisorsKnown);
            const LumaBlock block = readFirstLumaBlock(out.data(), size);
            ASSERT_TRUE(block.ok);
            // The decoder must see the real steps, not the unit steps the library worked with.
            for (int i = 0; i < DCTSIZE2; ++i)
                ASSERT_EQ(block.steps[i], table[i]) << "step " << i;
            EXPECT_EQ(block.levels[1], c.level);
            EXPECT_EQ(block.levels[0], 0); // mean grey
            for (int i = 2; i < DCTSIZE2; ++i)
                EXPECT_EQ(block.levels[i], 0) << "coefficient " << i;
        }
    }
}

} // namespace
} // namespace capwindow
