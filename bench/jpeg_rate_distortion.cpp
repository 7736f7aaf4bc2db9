// Where JPEG quality per byte goes: PSNR against file size, over a range of qualities, for
// several ways of making the same 4:2:0 JPEG frames, beside the ffmpeg command line's MJPEG
// encoder over a range of its quantisers. Every file is decoded by ffmpeg to BGR24 the same
// way, so the curves compare like with like. For each ffmpeg point the PSNR of every variant
// is interpolated at exactly that size (linear in log size between neighbouring qualities).
// Also the single-thread time per frame of each variant.
//
// Usage: bench_jpeg_rate_distortion [width height [cost]]   (default 1920 1080; "cost": the CPU
// figures only)
#include "capwindow/recording/jpeg_compressor.h"
#include "natural_picture.h"
#include "psnr.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;
// The raw file given to ffmpeg, each encoded stream and the per-frame averages all use this count,
// so a stream holding another number of frames would make the byte figures wrong.
constexpr int kFrames = 4;

// The manager has to stay the first member: libjpeg hands back only a jpeg_error_mgr pointer, and
// jumpOut casts that same address to ErrorJump to reach the jump buffer.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Stands in for libjpeg's default error_exit, which ends the process. The library expects this
// handler not to return, so control goes back to the setjmp in encodeLibjpeg, which then sees 1.
[[noreturn]] void jumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// Planes of one picture for raw-data compression, padded to whole MCUs by repeating the
// last column and row.
struct Planes {
    int w = 0, h = 0, subsampling = 2; // 2: 4:2:0, 1: 4:4:4
    std::vector<std::uint8_t> data[3];
    int stride[3] = {0, 0, 0}, rows[3] = {0, 0, 0};
};

// LibjpegFromBgr means that no planes are built and the encoder converts the packed pixels itself;
// the other three name the way toPlanes makes the planes beforehand.
enum class Source { LibjpegFromBgr, SwscaleBicubic, SwscaleArea, BoxAverage };

// Quantisation tables: the example tables of the JPEG standard (coarse chroma), its luminance
// table for every component, or the MPEG-1 intra matrix for every component.
enum class Tables { Standard, LumaForAll, Mpeg };

// Written row by row in natural order, as jpeg_add_quant_table expects it, not in zigzag order.
constexpr unsigned kMpegIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                     19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                     22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                     26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

struct Variant {
    const char* name;
    Source source;
    bool optimize;
    int subsampling; // 2 or 1
    bool turbo;      // through tjCompress2 (the recorder's present path for BGR24)
    Tables tables = Tables::Standard;
    // When set, main takes the compressor branch and does not read optimize, turbo or tables;
    // source still decides between packed pixels and planes.
    bool recorder = false; // the recorder's own compressor (tables measured on the first frame, then reused)
};

// BGR24 to full-range BT.601 planes with libswscale (what the ffmpeg command line does with
// its default bicubic scaler when asked for yuvj420p) or a plain 2x2 average.
Planes toPlanes(const std::uint8_t* bgr, int w, int h, Source source, int subsampling)
{
    Planes p;
    p.w = w;
    p.h = h;
    p.subsampling = subsampling;
    // An MCU covers 16x16 luma samples at 4:2:0 and 8x8 at 4:4:4.
    const int mcu = 8 * subsampling;
    // Rounds up to whole MCUs: at 4:2:0 a height of 1080 becomes (1080 + 15) / 16 * 16 = 1088,
    // while a width of 1920 stays as it is.
    const int pw = (w + mcu - 1) / mcu * mcu, ph = (h + mcu - 1) / mcu * mcu;
    for (int i = 0; i < 3; ++i) {
        p.stride[i] = i == 0 ? pw : pw / subsampling;
        p.rows[i] = i == 0 ? ph : ph / subsampling;
        p.data[i].assign(static_cast<std::size_t>(p.stride[i]) * p.rows[i], 0);
    }
    // The chroma size that holds real picture, rounded up so that an odd last column or row keeps
    // a sample. For 1080 rows at 4:2:0 it is 540, and the plane's remaining 4 of 544 rows are
    // padding.
    const int cw = (w + subsampling - 1) / subsampling, ch = (h + subsampling - 1) / subsampling;
    if (source == Source::BoxAverage) {
        // Chroma stays in floating point at full resolution until the averaging below, so each
        // stored sample is rounded only once.
        std::vector<float> ys(static_cast<std::size_t>(w) * h), cb(ys.size()), cr(ys.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* q = bgr + (static_cast<std::size_t>(y) * w + x) * 3;
                const float b = q[0], g = q[1], r = q[2];
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                ys[i] = 0.299f * r + 0.587f * g + 0.114f * b;
                cb[i] = -0.168736f * r - 0.331264f * g + 0.5f * b + 128;
                cr[i] = 0.5f * r - 0.418688f * g - 0.081312f * b + 128;
            }
        // The clamp is needed even for valid input: pure blue gives cb = 0.5 * 255 + 128 = 255.5,
        // which rounds to 256 and would wrap to 0 in a byte.
        auto put = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.data[0][static_cast<std::size_t>(y) * p.stride[0] + x] = put(ys[static_cast<std::size_t>(y) * w + x]);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                float sb = 0, sr = 0;
                int n = 0;
                for (int dy = 0; dy < subsampling; ++dy)
                    for (int dx = 0; dx < subsampling; ++dx) {
                        // At an odd edge the block reaches past the picture, so the last column or
                        // row is counted again. With w = 5 and x = 2 the columns are 4 and 5, and
                        // 5 is pulled back to 4.
                        const int sx = std::min(x * subsampling + dx, w - 1), sy = std::min(y * subsampling + dy, h - 1);
                        sb += cb[static_cast<std::size_t>(sy) * w + sx];
                        sr += cr[static_cast<std::size_t>(sy) * w + sx];
                        ++n;
                    }
                // n is 4 at 4:2:0 and 1 at 4:4:4, where the average is simply the pixel's own
                // chroma.
                p.data[1][static_cast<std::size_t>(y) * p.stride[1] + x] = put(sb / n);
                p.data[2][static_cast<std::size_t>(y) * p.stride[2] + x] = put(sr / n);
            }
    } else {
        const int flags = source == Source::SwscaleArea ? SWS_AREA : SWS_BICUBIC;
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h,
                                         subsampling == 2 ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUVJ444P, flags, nullptr,
                                         nullptr, nullptr);
        const std::uint8_t* src[1] = {bgr};
        const int srcStride[1] = {w * 3};
        std::uint8_t* dst[3] = {p.data[0].data(), p.data[1].data(), p.data[2].data()};
        // The whole picture goes in as one slice starting at row 0. The output strides are the
        // padded ones, so the rows land where the padding loop and the raw-data encoder look for
        // them.
        sws_scale(sws, src, srcStride, 0, h, dst, p.stride);
        sws_freeContext(sws);
    }
    // Repeat the last column and row into the padding.
    for (int i = 0; i < 3; ++i) {
        const int vw = i == 0 ? w : cw, vh = i == 0 ? h : ch;
        for (int y = 0; y < p.rows[i]; ++y) {
            std::uint8_t* row = p.data[i].data() + static_cast<std::size_t>(y) * p.stride[i];
            // Rows are visited from the top, so row vh - 1 already has its right-hand padding when
            // it is copied whole into the rows below the picture.
            if (y >= vh)
                std::copy_n(p.data[i].data() + static_cast<std::size_t>(vh - 1) * p.stride[i], p.stride[i], row);
            else
                std::fill(row + vw, row + p.stride[i], row[vw - 1]);
        }
    }
    return p;
}

// Sets every parameter the variants differ in, before jpeg_start_compress. The order matters,
// because the libjpeg helpers called first overwrite fields that the later lines adjust. Errors do
// not come back through the result but through the error manager's jump.
bool setUp(jpeg_compress_struct& c, int w, int h, int quality, bool optimize, int subsampling, J_COLOR_SPACE in,
           Tables tables)
{
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = in;
    // Needs input_components and in_color_space to be set already, and resets the remaining
    // parameters, so nothing below may move above it.
    jpeg_set_defaults(&c);
    // Also resets each component's sampling factors and table numbers, which is why those are
    // assigned only after this call.
    jpeg_set_colorspace(&c, JCS_YCbCr);
    // TRUE limits the scaled table entries to 255, as baseline JPEG requires.
    jpeg_set_quality(&c, quality, TRUE);
    // Replaces table 0 with the matrix scaled by the same quality rule as the standard tables.
    // Quality 75 scales by 50 percent, so an entry of 16 becomes (16 * 50 + 50) / 100 = 8 in
    // integer arithmetic.
    if (tables == Tables::Mpeg)
        jpeg_add_quant_table(&c, 0, kMpegIntra, jpeg_quality_scaling(quality), TRUE);
    // Points both chroma components at table 0. For LumaForAll that is all it takes, since
    // jpeg_set_quality has already put the scaled luminance table there.
    if (tables != Tables::Standard)
        c.comp_info[1].quant_tbl_no = c.comp_info[2].quant_tbl_no = 0;
    // Sampling factors are relative to the largest one: luma 2x2 against chroma 1x1 is 4:2:0, and
    // 1x1 throughout is 4:4:4.
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = subsampling;
    c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
    c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
    c.dct_method = JDCT_ISLOW;
    // Optimised coding gathers symbol statistics first and writes Huffman tables fitted to this
    // frame. It costs time and makes the file smaller without changing the decoded picture.
    c.optimize_coding = optimize ? TRUE : FALSE;
    return true;
}

// One JPEG through the libjpeg interface, from BGR24 or from raw planes.
bool encodeLibjpeg(const std::uint8_t* bgr, const Planes* planes, int w, int h, int quality, bool optimize,
                   int subsampling, Tables tables, std::vector<std::uint8_t>& out)
{
    jpeg_compress_struct c{};
    ErrorJump err{};
    // jpeg_std_error fills in the whole manager, error_exit included, so the replacement handler
    // has to be installed after it.
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jumpOut;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Must come before the first library call that can fail, or jumpOut would jump through a
    // buffer that was never filled. The direct call returns 0 and falls through to the encoding.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        return false;
    }
    jpeg_create_compress(&c);
    // The library allocates the output and may move it as it grows, so mem and size are final only
    // after jpeg_finish_compress. The block then belongs to this function, which frees it.
    jpeg_mem_dest(&c, &mem, &size);
    setUp(c, w, h, quality, optimize, subsampling, JCS_EXT_BGR, tables);
    if (planes) {
        // Has to follow setUp, whose jpeg_set_defaults clears the flag, and precede
        // jpeg_start_compress. The library then skips colour conversion and downsampling, so the
        // planes must already have the subsampling given here.
        c.raw_data_in = TRUE;
        jpeg_start_compress(&c, TRUE);
        // Raw data is taken one row of MCUs at a time: 16 luma rows at 4:2:0, 8 at 4:4:4. The 16
        // row pointers per component below fit the larger case.
        const int rowsPerCall = 8 * subsampling;
        JSAMPROW rows[3][16];
        JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
        // Runs over the padded height, a whole number of MCU rows, so each call gets a full set of
        // rows: 1088 / 16 = 68 calls for a 1080-row picture. The JPEG header still says 1080, and
        // decoders drop the padding.
        for (int y = 0; y < planes->rows[0]; y += rowsPerCall) {
            for (int i = 0; i < 3; ++i) {
                // A chroma component gives 8 rows per call in either mode. At 4:2:0 the call for
                // luma rows 32 to 47 takes chroma rows 16 to 23.
                const int n = i == 0 ? rowsPerCall : 8, first = i == 0 ? y : y / subsampling;
                for (int r = 0; r < n; ++r)
                    rows[i][r] = const_cast<JSAMPROW>(planes->data[i].data()) +
                                 static_cast<std::size_t>(first + r) * planes->stride[i];
            }
            jpeg_write_raw_data(&c, arrays, static_cast<JDIMENSION>(rowsPerCall));
        }
    } else {
        jpeg_start_compress(&c, TRUE);
        // jpeg_write_scanlines advances next_scanline itself, which both ends the loop and selects
        // the next source row.
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(bgr) + static_cast<std::size_t>(c.next_scanline) * w * 3;
            jpeg_write_scanlines(&c, &row, 1);
        }
    }
    // Completes any remaining passes, which with optimised Huffman tables includes the entropy
    // coding, and flushes the last bytes, so the output can be copied only after this.
    jpeg_finish_compress(&c);
    out.assign(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return true;
}

// Compresses straight into the caller's vector and then cuts it to the length written. The 0
// passed as pitch means tightly packed rows of w * 3 bytes.
bool encodeTurbo(tjhandle tj, const std::uint8_t* bgr, int w, int h, int quality, int subsampling,
                 std::vector<std::uint8_t>& out)
{
    // Sized for the 4:4:4 worst case, which also covers 4:2:0. TJFLAG_NOREALLOC forbids the
    // library to enlarge the buffer, so the room must be there in advance.
    out.resize(tjBufSize(w, h, TJSAMP_444));
    unsigned char* dst = out.data();
    unsigned long size = out.size();
    if (tjCompress2(tj, bgr, w, 0, h, TJPF_BGR, &dst, &size, subsampling == 2 ? TJSAMP_420 : TJSAMP_444, quality,
                    TJFLAG_NOREALLOC) != 0)
        return false;
    out.resize(size);
    return true;
}

// Counts only time this thread spends running, not time it waits for a core. A difference is
// meaningful only between two calls on the same thread.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes a copy, so the caller's order survives the sort. For an even count it returns the upper of
// the two middle values: index 30 of 60.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CPU time per frame of one thread, the ways of compressing taken in turn on the same frames
// so that the load of a shared machine falls on all of them alike: TurboJPEG as the recorder
// used it before (its default, the fast DCT) against the recorder's compressor (accurate DCT),
// from BGR24 and from 4:2:0 planes; the compressor's measured frames (tables optimised for the
// frame) alone; and TurboJPEG with the accurate DCT, to show that step's share. TurboJPEG runs at
// `turboQuality`, the compressor at `quality` (the two that give files of the same size, or
// the same number).
void compareCost(const std::vector<std::vector<std::uint8_t>>& sources, int w, int h, int turboQuality, int quality,
                 int rounds)
{
    // Converted before any timing starts, so the figures for the ways that begin from planes
    // contain no colour conversion.
    std::vector<Planes> planes;
    for (const auto& s : sources)
        planes.push_back(toPlanes(s.data(), w, h, Source::SwscaleBicubic, 2));
    tjhandle tj = tjInitCompress();
    // One compressor for each way, so that whatever it keeps from frame to frame cannot carry over
    // into another way's figures.
    capwindow::JpegCompressor fromBgr(quality), fromPlanes(quality), measuredEveryFrame(quality, 1);
    capwindow::ByteBuffer buffer;
    std::vector<std::uint8_t> jpeg(tjBufSize(w, h, TJSAMP_444));
    constexpr int kWays = 6;
    const char* names[kWays] = {"TurboJPEG from BGR24", "recorder's compressor from BGR24", "TurboJPEG from 4:2:0 planes",
                                "recorder's compressor from 4:2:0 planes", "  its measured frames alone (planes)",
                                "TurboJPEG from planes, accurate DCT"};
    std::vector<double> ms[kWays];
    double bytes[kWays] = {};
    for (int r = 0; r < rounds; ++r) {
        // Walks through the frames in a cycle; 60 rounds over 4 frames use each one 15 times.
        const std::size_t n = static_cast<std::size_t>(r) % sources.size();
        capwindow::JpegCompressor::Planes p;
        const unsigned char* yuv[3];
        // Both libraries get pointers to the same samples, and the pointers are set up outside the
        // timed part.
        for (int i = 0; i < 3; ++i) {
            p.data[i] = yuv[i] = planes[n].data[i].data();
            p.stride[i] = planes[n].stride[i];
        }
        for (int way = 0; way < kWays; ++way) {
            unsigned char* dst = jpeg.data();
            // TurboJPEG overwrites this with the compressed length, so it is set anew for each
            // way.
            unsigned long tjSize = jpeg.size();
            std::size_t size = 0;
            const double t0 = threadCpuMs();
            switch (way) {
            case 0:
                tjCompress2(tj, sources[n].data(), w, 0, h, TJPF_BGR, &dst, &tjSize, TJSAMP_420, turboQuality,
                            TJFLAG_NOREALLOC);
                size = tjSize;
                break;
            case 1: fromBgr.compressPacked(sources[n].data(), w * 3, w, h, true, buffer, &size); break;
            case 2:
                tjCompressFromYUVPlanes(tj, yuv, w, planes[n].stride, h, TJSAMP_420, &dst, &tjSize, turboQuality,
                                        TJFLAG_NOREALLOC);
                size = tjSize;
                break;
            case 3: fromPlanes.compressPlanes(p, w, h, buffer, &size); break;
            case 4: measuredEveryFrame.compressPlanes(p, w, h, buffer, &size); break;
            case 5: // TurboJPEG compresses with the fast DCT unless told otherwise
                tjCompressFromYUVPlanes(tj, yuv, w, planes[n].stride, h, TJSAMP_420, &dst, &tjSize, turboQuality,
                                        TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT);
                size = tjSize;
                break;
            }
            ms[way].push_back(threadCpuMs() - t0);
            bytes[way] += static_cast<double>(size);
        }
    }
    tjDestroy(tj);
    std::printf("\nCPU per frame on one thread, TurboJPEG at quality %d, the compressor at %d, median of %d frames\n"
                "(ways taken in turn):\n",
                turboQuality, quality, rounds);
    for (int way = 0; way < kWays; ++way)
        std::printf("  %-42s %7.2f ms %9.1f KB/frame\n", names[way], median(ms[way]), bytes[way] / rounds / 1024);
}

// quality holds the JPEG quality for the variants but the -q:v quantiser for ffmpeg, where a
// larger number means a coarser picture and normally a smaller file.
struct Point {
    double quality, bytesPerFrame, psnr;
};

// PSNR of `curve` at `bytes`, linear in log size between the neighbouring points; NaN outside.
double psnrAt(const std::vector<Point>& curve, double bytes)
{
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const Point &a = curve[i - 1], &b = curve[i];
        // Tests both directions because sizes may rise or fall along a curve. If several pairs
        // enclose the size, the first one is used.
        if ((a.bytesPerFrame <= bytes && bytes <= b.bytesPerFrame) || (b.bytesPerFrame <= bytes && bytes <= a.bytesPerFrame)) {
            // With neighbours at 100 KB and 40 dB, and 400 KB and 44 dB, a size of 200 KB gives t
            // = ln 2 / ln 4 = 0.5 and so 42 dB.
            const double t = (std::log(bytes) - std::log(a.bytesPerFrame)) / (std::log(b.bytesPerFrame) - std::log(a.bytesPerFrame));
            return a.psnr + t * (b.psnr - a.psnr);
        }
    }
    // Never extrapolates: a size beyond the curve's ends shows up as nan in the final table.
    return NAN;
}

} // namespace

int main(int argc, char** argv)
{
    // Width and height count only as a pair; a single argument leaves both defaults in place.
    const int w = argc > 2 ? std::atoi(argv[1]) : 1920, h = argc > 2 ? std::atoi(argv[2]) : 1080;
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps runs going on at the same time from overwriting each other's files.
    const auto folder = std::filesystem::path(tmp ? tmp : "/tmp") / ("jpeg_rd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::vector<std::uint8_t>> sources;
    for (unsigned i = 0; i < kFrames; ++i)
        sources.push_back(bench::naturalBgr(w, h, i));
    // Gives psnrOfFile the original to set against a decoded frame; it captures by reference, so
    // sources must outlive it.
    const auto sourceOf = [&](int n) { return sources[static_cast<std::size_t>(n) % kFrames].data(); };
    // First at the same quality number for both, then below at numbers chosen for similar file
    // sizes.
    compareCost(sources, w, h, 85, 85, 60);
    compareCost(sources, w, h, 66, 68, 60); // the recorder's qualities at the size of ffmpeg -q:v 4 at 4:2:0
    std::fflush(stdout);
    if (argc > 3 && std::string(argv[3]) == "cost") {
        std::filesystem::remove_all(folder);
        return 0;
    }

    // The ffmpeg command line at a range of quantisers: its default sampling from BGR24 (4:4:4)
    // and 4:2:0.
    struct Reference {
        const char* name;
        const char* options;
        std::vector<Point> curve;
    };
    std::vector<Reference> references = {{"ffmpeg 4:2:0", "-pix_fmt yuvj420p", {}},
                                         {"ffmpeg 4:2:0 std tables", "-pix_fmt yuvj420p -huffman default", {}},
                                         {"ffmpeg 4:4:4", "", {}}};
    {
        // Frames follow one another without any header, which is why the command has to state
        // pixel format, size and rate.
        const auto raw = folder / "frames.bgr";
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        for (const auto& s : sources)
            std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
        for (Reference& ref : references)
            for (const int q : {2, 3, 4, 5, 6, 8}) {
                const auto out = folder / "ffmpeg.avi";
                const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s " +
                                            std::to_string(w) + "x" + std::to_string(h) + " -r 30 -i " + raw.string() +
                                            " -c:v mjpeg -q:v " + std::to_string(q) + " " + ref.options + " -f avi " +
                                            out.string();
                if (std::system(command.c_str()) != 0)
                    return 1;
                // Bytes per frame from the JPEG frames alone (the AVI's own overhead left out).
                const std::string extract = "ffmpeg -nostdin -v error -y -i " + out.string() +
                                            " -c copy -f mjpeg " + (folder / "ffmpeg.mjpeg").string();
                if (std::system(extract.c_str()) != 0)
                    return 1;
                // The PSNR below is read from the AVI and the size from this extracted stream; -c
                // copy keeps the JPEG data the same in both.
                const double bytes = static_cast<double>(std::filesystem::file_size(folder / "ffmpeg.mjpeg")) / kFrames;
                ref.curve.push_back({static_cast<double>(q), bytes, bench::psnrOfFile(out.string(), w, h, kFrames, sourceOf)});
            }
        std::filesystem::remove(raw);
    }

    // The order here sets the column numbers of the final table: curves is filled in the same
    // order, and the key printed at the end goes by index.
    const Variant variants[] = {
        {"turbo BGR (recorder today)", Source::LibjpegFromBgr, false, 2, true},
        {"libjpeg BGR, optimal Huffman", Source::LibjpegFromBgr, true, 2, false},
        {"swscale bicubic, std Huffman", Source::SwscaleBicubic, false, 2, false},
        {"swscale bicubic, optimal", Source::SwscaleBicubic, true, 2, false},
        {"swscale area, optimal", Source::SwscaleArea, true, 2, false},
        {"float box average, optimal", Source::BoxAverage, true, 2, false},
        {"4:4:4 libjpeg BGR, optimal", Source::LibjpegFromBgr, true, 1, false},
        {"luma table for all, std Huffman", Source::LibjpegFromBgr, false, 2, false, Tables::LumaForAll},
        {"luma table for all, optimal", Source::LibjpegFromBgr, true, 2, false, Tables::LumaForAll},
        {"MPEG matrix for all, optimal", Source::LibjpegFromBgr, true, 2, false, Tables::Mpeg},
        {"4:4:4 luma table for all, optimal", Source::LibjpegFromBgr, true, 1, false, Tables::LumaForAll},
        {"recorder now (4:2:0)", Source::LibjpegFromBgr, false, 2, false, Tables::LumaForAll, true},
        {"recorder's compressor at 4:4:4", Source::SwscaleBicubic, false, 1, false, Tables::LumaForAll, true},
    };
    tjhandle tj = tjInitCompress();
    std::printf("\n%dx%d, %d frames; bytes per frame are the JPEG frames alone\n\n", w, h, kFrames);
    std::vector<std::vector<Point>> curves;
    for (const Variant& v : variants) {
        std::vector<Planes> planes;
        // An empty vector is the later signal to encode from BGR24. This conversion is outside the
        // timer, so the times of the plane variants leave it out.
        if (v.source != Source::LibjpegFromBgr)
            for (const auto& s : sources)
                planes.push_back(toPlanes(s.data(), w, h, v.source, v.subsampling));
        std::vector<Point> curve;
        capwindow::ByteBuffer buffer;
        double seconds = 0;
        int encoded = 0;
        // 18 qualities from 30 to 98 with 4 frames each make 72 encodings, and the time printed
        // per frame is the mean over all of them.
        for (int quality = 30; quality <= 98; quality += 4) {
            const auto path = folder / "mine.mjpeg";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            double bytes = 0;
            std::vector<std::uint8_t> jpeg;
            // A new compressor for each quality, so one point's frames are not affected by those
            // of the point before.
            capwindow::JpegCompressor compressor(quality);
            for (int n = 0; n < kFrames; ++n) {
                // This is elapsed time, unlike the thread CPU time in compareCost, so load on the
                // machine can raise it.
                const auto t0 = Clock::now();
                bool ok = false;
                if (v.recorder) {
                    std::size_t size = 0;
                    if (planes.empty()) {
                        ok = compressor.compressPacked(sources[n].data(), w * 3, w, h, true, buffer, &size);
                    } else {
                        capwindow::JpegCompressor::Planes p;
                        for (int i = 0; i < 3; ++i) {
                            p.data[i] = planes[n].data[i].data();
                            p.stride[i] = planes[n].stride[i];
                        }
                        p.hSamp = p.vSamp = v.subsampling;
                        ok = compressor.compressPlanes(p, w, h, buffer, &size);
                    }
                    // buffer is reused for the next frame, so the first size bytes are copied out
                    // now.
                    jpeg.assign(buffer.data(), buffer.data() + size);
                } else {
                    ok = v.turbo ? encodeTurbo(tj, sources[n].data(), w, h, quality, v.subsampling, jpeg)
                                        : encodeLibjpeg(sources[n].data(), planes.empty() ? nullptr : &planes[n], w, h,
                                                        quality, v.optimize, v.subsampling, v.tables, jpeg);
                }
                seconds += std::chrono::duration<double>(Clock::now() - t0).count();
                ++encoded;
                if (!ok)
                    return 1;
                // JPEG frames written back to back form a plain MJPEG stream, with no container
                // bytes to subtract from the sizes.
                std::fwrite(jpeg.data(), 1, jpeg.size(), f);
                bytes += static_cast<double>(jpeg.size());
            }
            // Closed before the PSNR is measured, since frames still in the stdio buffer would be
            // absent from the file that gets decoded.
            std::fclose(f);
            curve.push_back({static_cast<double>(quality), bytes / kFrames, bench::psnrOfFile(path.string(), w, h, kFrames, sourceOf)});
        }
        std::printf("%-30s  %.2f ms/frame (one thread, BGR24 conversion included where it is the library's)\n", v.name,
                    seconds * 1000 / encoded);
        for (const Point& p : curve)
            std::printf("   q%-3.0f %9.1f KB %7.3f dB\n", p.quality, p.bytesPerFrame / 1024, p.psnr);
        curves.push_back(curve);
    }
    tjDestroy(tj);

    std::printf("\nPSNR of each variant at exactly the size of each ffmpeg point (dB below ffmpeg: negative)\n");
    for (const Reference& ref : references) {
        std::printf("\n%s\n  %-4s %9s %8s", ref.name, "q", "KB/frame", "dB");
        for (std::size_t i = 0; i < curves.size(); ++i)
            std::printf("  %8zu", i + 1);
        std::printf("\n");
        for (const Point& p : ref.curve) {
            std::printf("  %-4.0f %9.1f %8.3f", p.quality, p.bytesPerFrame / 1024, p.psnr);
            // A positive number means the variant has the higher PSNR at this ffmpeg size. For
            // example, 42.0 dB interpolated against ffmpeg's 41.5 prints +0.500.
            for (const auto& curve : curves)
                std::printf("  %+8.3f", psnrAt(curve, p.bytesPerFrame) - p.psnr);
            std::printf("\n");
        }
    }
    std::printf("\nColumns: ");
    for (std::size_t i = 0; i < std::size(variants); ++i)
        std::printf("%zu %s%s", i + 1, variants[i].name, i + 1 < std::size(variants) ? "; " : "\n");
    std::filesystem::remove_all(folder);
    return 0;
}
