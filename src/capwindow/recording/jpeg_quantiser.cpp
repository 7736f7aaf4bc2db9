#include "capwindow/recording/jpeg_quantiser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <jerror.h>
#include <jpegint.h> // the forward-DCT module's interface

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capwindow {
namespace {

// MPEG-1's default intra matrix, natural order.
constexpr std::array<int, 64> kMpegIntra = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                            19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                            22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                            26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Quality 85 (libjpeg's scaling: 30%) then gives steps of 4 to 13, which on camera pictures
// makes files of about the size the standard's luminance table made at 85.
constexpr double kSizeAtQuality50 = 14.0 / 3.0;

#if defined(__SSE2__)
__m128i load(const std::array<std::uint16_t, 64>& table, int i)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + i));
}
#endif

} // namespace

std::array<std::uint16_t, 64> quantisationTable(int quality)
{
    const int percent = jpeg_quality_scaling(std::clamp(quality, 1, 100));
    std::array<std::uint16_t, 64> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double step = kSizeAtQuality50 * std::sqrt(double(kMpegIntra[i])) * percent / 100.0;
        table[i] = static_cast<std::uint16_t>(std::clamp(std::lround(step), 1L, 255L)); // 255: baseline
    }
    return table;
}

DeadZoneQuantiser::DeadZoneQuantiser(int quality) : steps_(quantisationTable(quality))
{
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const unsigned step = steps_[i];
        // floor(|c| / step + f) is floor((|c| + floor(f * step)) / step) for whole |c|.
        offsets_[i] = static_cast<std::uint16_t>(i == 0 ? step / 2 : step * 3 / 8);
        reciprocals_[i] = static_cast<std::uint16_t>(step == 1 ? 0 : (65536 + step - 1) / step);
        unitSteps_[i] = step == 1 ? 0xFFFF : 0;
    }
}

void DeadZoneQuantiser::installTable(j_compress_ptr cinfo) const
{
    unsigned table[64];
    std::copy(steps_.begin(), steps_.end(), table);
    jpeg_add_quant_table(cinfo, 0, table, 100, TRUE);
}

void DeadZoneQuantiser::setSteps(j_compress_ptr cinfo, bool unit) const
{
    JQUANT_TBL* table = cinfo->quant_tbl_ptrs[0];
    if (!table)
        return;
    for (std::size_t i = 0; i < steps_.size(); ++i)
        table->quantval[i] = unit ? 1 : steps_[i];
}

void DeadZoneQuantiser::startCompress(j_compress_ptr cinfo, bool writeAllTables)
{
    // The library turns the table into its divisors when a pass starts (in
    // jpeg_start_compress) and writes the DQT marker later, from the table as it then is.
    cinfo->client_data = this;
    setSteps(cinfo, false);
    jpeg_start_compress(cinfo, writeAllTables ? TRUE : FALSE);
    libraryStartPass_ = cinfo->fdct->start_pass;
    cinfo->fdct->start_pass = startPass;
    if (divisorsUsable_ && moveLibraryRounding(cinfo)) {
        way_ = Way::LibraryDivisors;
        return;
    }
    divisorsUsable_ = false;
    requantiseFromUnitSteps(cinfo);
}

void DeadZoneQuantiser::requantiseFromUnitSteps(j_compress_ptr cinfo)
{
    way_ = Way::Requantising;
    setSteps(cinfo, true);
    libraryStartPass_(cinfo);
    setSteps(cinfo, false);
    libraryForwardDct_ = cinfo->fdct->forward_DCT;
    cinfo->fdct->forward_DCT = forwardDct;
}

void DeadZoneQuantiser::startPass(j_compress_ptr cinfo)
{
    // In case the library starts the pass again within the frame: the divisors are made again
    // as they were for the frame's first pass.
    auto* self = static_cast<DeadZoneQuantiser*>(cinfo->client_data);
    if (self->way_ == Way::LibraryDivisors) {
        self->libraryStartPass_(cinfo);
        if (!self->moveLibraryRounding(cinfo))
            ERREXIT(cinfo, JERR_NOT_COMPILED); // cannot happen: the same tables as a moment ago
        return;
    }
    self->setSteps(cinfo, true);
    self->libraryStartPass_(cinfo);
    self->setSteps(cinfo, false);
}

// libjpeg-turbo defines its version in jconfig.h (through jpeglib.h); 3.x inserts a field
// into the module below, other libjpegs have another module altogether.
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER >= 2000000 \
    && LIBJPEG_TURBO_VERSION_NUMBER < 3000000
const bool DeadZoneQuantiser::libraryDivisorsKnown = true;
#else
const bool DeadZoneQuantiser::libraryDivisorsKnown = false;
#endif

namespace {

// libjpeg-turbo 2.x's forward-DCT module with 8-bit samples and SIMD (jcdctmgr.c): the public
// part, three function pointers, then a divisor table per quantisation table. A table holds
// 64 reciprocals, 64 rounding terms, 64 scales and 64 shifts, 16 bits each.
struct TurboFdctModule {
    jpeg_forward_dct pub;
    void* dct;
    void* convsamp;
    void* quantize;
    std::int16_t* divisors[NUM_QUANT_TBLS];
};

// The entries libjpeg-turbo computes for a divisor (its compute_reciprocal).
std::array<std::int16_t, 4> turboDivisorEntries(unsigned divisor)
{
    int b = 0;
    while ((divisor >> (b + 1)) != 0)
        ++b;
    int r = 16 + b;
    std::uint32_t fq = (std::uint32_t{1} << r) / divisor;
    const std::uint32_t fr = (std::uint32_t{1} << r) % divisor;
    std::uint32_t c = divisor / 2;
    if (fr == 0) {
        fq >>= 1;
        --r;
    } else if (fr <= divisor / 2) {
        ++c;
    } else {
        ++fq;
    }
    return {static_cast<std::int16_t>(fq), static_cast<std::int16_t>(c), static_cast<std::int16_t>(1 << (32 - r)),
            static_cast<std::int16_t>(r - 16)};
}

} // namespace

// Lowers the library's rounding term from 1/2 to 3/8 of a step for every AC coefficient, if
// the divisors of table 0 are exactly those libjpeg-turbo computes for the accurate DCT
// (divisor = 8 x step); false, changing nothing, otherwise.
bool DeadZoneQuantiser::moveLibraryRounding(j_compress_ptr cinfo) const
{
    if (!libraryDivisorsKnown || cinfo->dct_method != JDCT_ISLOW || !cinfo->fdct)
        return false;
    for (int c = 0; c < cinfo->num_components; ++c)
        if (cinfo->comp_info[c].quant_tbl_no != 0)
            return false;
    std::int16_t* table = reinterpret_cast<TurboFdctModule*>(cinfo->fdct)->divisors[0];
    if (!table)
        return false;
    for (int i = 0; i < DCTSIZE2; ++i) {
        const auto expected = turboDivisorEntries(unsigned{steps_[i]} << 3);
        for (int k = 0; k < 4; ++k)
            if (table[i + DCTSIZE2 * k] != expected[k])
                return false;
    }
    for (int i = 1; i < DCTSIZE2; ++i)
        table[i + DCTSIZE2] = static_cast<std::int16_t>(table[i + DCTSIZE2] - steps_[i]); // 4/8 - 1/8 of 8 x step
    return true;
}

void DeadZoneQuantiser::forwardDct(j_compress_ptr cinfo, jpeg_component_info* component, JSAMPARRAY samples,
                                   JBLOCKROW blocks, JDIMENSION startRow, JDIMENSION startColumn, JDIMENSION count)
{
    auto* self = static_cast<const DeadZoneQuantiser*>(cinfo->client_data);
    self->libraryForwardDct_(cinfo, component, samples, blocks, startRow, startColumn, count);
    for (JDIMENSION b = 0; b < count; ++b)
        self->quantise(blocks[b]);
}

// level = floor((|c| + offset) / step), sign kept. The division is a multiplication by
// ceil(65536 / step) taking the high half, which is exact or one too high (|c| + offset stays
// below 2^12); one too high shows as level * step > |c| + offset and is taken back. A step of
// 1 has no 16-bit reciprocal: there the level is |c| + offset itself.
void DeadZoneQuantiser::quantise(JCOEF* block) const
{
#if defined(__SSE2__)
    for (int i = 0; i < DCTSIZE2; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(block + i);
        const __m128i value = _mm_loadu_si128(at);
        const __m128i sign = _mm_srai_epi16(value, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(value, sign), sign);
        const __m128i y = _mm_add_epi16(magnitude, load(offsets_, i));
        __m128i level = _mm_or_si128(_mm_mulhi_epu16(y, load(reciprocals_, i)), _mm_and_si128(y, load(unitSteps_, i)));
        const __m128i tooHigh = _mm_cmpgt_epi16(_mm_mullo_epi16(level, load(steps_, i)), y);
        level = _mm_add_epi16(level, tooHigh); // tooHigh is -1 where true
        _mm_storeu_si128(at, _mm_sub_epi16(_mm_xor_si128(level, sign), sign));
    }
#else
    for (std::size_t i = 0; i < DCTSIZE2; ++i) {
        const int value = block[i];
        const unsigned y = static_cast<unsigned>(std::abs(value)) + offsets_[i];
        unsigned level = ((y * reciprocals_[i]) >> 16) | (y & unitSteps_[i]);
        if (level * steps_[i] > y)
            --level;
        block[i] = static_cast<JCOEF>(value < 0 ? -static_cast<int>(level) : static_cast<int>(level));
    }
#endif
}

} // namespace capwindow
