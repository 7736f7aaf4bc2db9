#include "capwindow/recording/jpeg_quantiser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <jpegint.h> // the forward-DCT module's interface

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

constexpr float kDcRoundUpFrom = 0.5f;
constexpr float kAcRoundUpFrom = 0.375f;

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
        reciprocals_[i] = 1.0f / steps_[i];
        roundUpFrom_[i] = i == 0 ? kDcRoundUpFrom : kAcRoundUpFrom;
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
    // The library turns the table into its divisors when a pass starts and writes the DQT
    // marker later, from the table as it then is: a step of 1 for the first, the real
    // steps for the second.
    cinfo->client_data = this;
    setSteps(cinfo, true);
    jpeg_start_compress(cinfo, writeAllTables ? TRUE : FALSE);
    setSteps(cinfo, false);
    libraryStartPass_ = cinfo->fdct->start_pass;
    libraryForwardDct_ = cinfo->fdct->forward_DCT;
    cinfo->fdct->start_pass = startPass;
    cinfo->fdct->forward_DCT = forwardDct;
}

void DeadZoneQuantiser::startPass(j_compress_ptr cinfo)
{
    // In case the library starts the pass again within the frame: the divisors stay at 1.
    auto* self = static_cast<DeadZoneQuantiser*>(cinfo->client_data);
    self->setSteps(cinfo, true);
    self->libraryStartPass_(cinfo);
    self->setSteps(cinfo, false);
}

void DeadZoneQuantiser::forwardDct(j_compress_ptr cinfo, jpeg_component_info* component, JSAMPARRAY samples,
                                   JBLOCKROW blocks, JDIMENSION startRow, JDIMENSION startColumn, JDIMENSION count)
{
    auto* self = static_cast<const DeadZoneQuantiser*>(cinfo->client_data);
    self->libraryForwardDct_(cinfo, component, samples, blocks, startRow, startColumn, count);
    const float* reciprocal = self->reciprocals_.data();
    const float* roundUpFrom = self->roundUpFrom_.data();
    for (JDIMENSION b = 0; b < count; ++b) {
        JCOEF* coefficient = blocks[b];
        for (int i = 0; i < DCTSIZE2; ++i) {
            const int value = coefficient[i];
            const int level = static_cast<int>(static_cast<float>(std::abs(value)) * reciprocal[i] + roundUpFrom[i]);
            coefficient[i] = static_cast<JCOEF>(value < 0 ? -level : level);
        }
    }
}

} // namespace capwindow
