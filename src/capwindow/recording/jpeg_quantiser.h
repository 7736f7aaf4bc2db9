#pragma once
// How the JPEG compressor quantises, for the most picture per byte (PSNR at equal size):
//
// - One table for every component: the square root of MPEG-1's intra matrix, scaled by the
//   quality as libjpeg scales its tables. It is flatter than the JPEG standard's example
//   tables, which spend fewer bits on high frequencies and on colour than squared error
//   rewards; the root keeps some of MPEG-1's slope. Its size is set so that quality 85 gives
//   about the bytes the standard's luminance table gave at 85 on camera pictures.
// - A dead zone, as MPEG-style encoders quantise: a coefficient is rounded down unless its
//   fraction of a step reaches 5/8 (the DC coefficient: 1/2). A value just over half a step
//   is mostly noise, and coding it as zero saves more bytes than the error it leaves.
//
// libjpeg rounds to the nearest step and has no setting for a dead zone. libjpeg-turbo
// divides by multiplying with a reciprocal after adding a rounding term, both kept per
// coefficient in its forward-DCT module's divisor tables; lowering that term by 1/8 of a
// step gives the dead zone at no cost, in the library's own SIMD code. Those tables are
// private to the library, so they are used only when built with libjpeg-turbo 2.x (3.x lays
// its module out differently) and every entry is found exactly where and as libjpeg-turbo 2.x
// computes it; the package pins the library to 2.x, so that the one loaded at run time is
// laid out as the headers were. Otherwise (another libjpeg, another version) the library
// is asked for coefficients at a step of 1 and they are quantised again here, by wrapping
// the forward-DCT module through its interface in jpegint.h. Either way the frame's DQT
// carries the real table and the coefficients are the same but for one rounding.
#include <array>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace capwindow {

// The table for a quality of 1 (coarsest) to 100 (every step 1), in natural order.
std::array<std::uint16_t, 64> quantisationTable(int quality);

class DeadZoneQuantiser {
public:
    explicit DeadZoneQuantiser(int quality);

    // Sets the table into quantisation table 0 (the one every component must use).
    void installTable(j_compress_ptr cinfo) const;

    // jpeg_start_compress, with the forward DCT quantising through the dead zone. Uses the
    // compressor's client_data for the rest of the frame.
    void startCompress(j_compress_ptr cinfo, bool writeAllTables);

    // How the dead zone is made: in the library's divisor tables, or by quantising again.
    enum class Way { LibraryDivisors, Requantising };
    // Whether the library built against is one whose divisor tables are known (2.x).
    static const bool libraryDivisorsKnown;
    Way way() const { return way_; }
    // Requantises even where the library's divisors could be used (to test that way here).
    void alwaysRequantise() { divisorsUsable_ = false; }

private:
    using StartPass = void (*)(j_compress_ptr);
    using ForwardDct = void (*)(j_compress_ptr, jpeg_component_info*, JSAMPARRAY, JBLOCKROW, JDIMENSION, JDIMENSION,
                                JDIMENSION);

    void setSteps(j_compress_ptr cinfo, bool unit) const;
    bool moveLibraryRounding(j_compress_ptr cinfo) const;
    void requantiseFromUnitSteps(j_compress_ptr cinfo);
    static void startPass(j_compress_ptr cinfo);
    static void forwardDct(j_compress_ptr cinfo, jpeg_component_info* component, JSAMPARRAY samples,
                           JBLOCKROW blocks, JDIMENSION startRow, JDIMENSION startColumn, JDIMENSION count);

    void quantise(JCOEF* block) const;

    std::array<std::uint16_t, 64> steps_{};
    std::array<std::uint16_t, 64> offsets_{};     // added before dividing: 1/2 of a step (DC), 3/8 (AC)
    std::array<std::uint16_t, 64> reciprocals_{}; // ceil(65536 / step); 0 for a step of 1
    std::array<std::uint16_t, 64> unitSteps_{};   // all ones where the step is 1
    StartPass libraryStartPass_ = nullptr;
    ForwardDct libraryForwardDct_ = nullptr;
    bool divisorsUsable_ = true; // false once the library's tables were not as expected
    Way way_ = Way::LibraryDivisors;
};

} // namespace capwindow
