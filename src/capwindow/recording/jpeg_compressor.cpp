/*
 * Compresses one picture at a time into a JPEG in the caller's buffer, using a libjpeg object that
 * is kept between frames. The two public compress methods check their input and describe it as a
 * Job; Impl::run then sets the library up if the layout changed, feeds the rows and reports the
 * size. Huffman tables are measured on one frame and reused for the following ones until the
 * refresh interval is over. Any fatal library error jumps back into run, which drops the frame and
 * forgets the layout, so the next frame starts from a fresh setup. Since all this state is shared,
 * calls on one compressor must not overlap.
 */
#include "capwindow/recording/jpeg_compressor.h"
#include "capwindow/recording/jpeg_huffman.h"
#include "capwindow/recording/jpeg_quantiser.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace capwindow {
// The compressor's own members: named, not anonymous, so that the class holding them has no
// member of a type local to one file when files are compiled together.
namespace jpeg_detail {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the frame's entry point, which abandons the frame. Nothing with a destructor may live
// on the stack between that entry point and the library.
struct ErrorManager {
    // Must stay the first member: the library only knows a pointer to this part, and jumpToEntry
    // casts it back to the whole structure to find the jump buffer.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Compressed bytes go straight into the caller's buffer, which grows (keeping what was
// written) for the rare picture that needs more than the first guess.
struct Destination {
    // First for the same reason: the callbacks cast info->dest back to Destination.
    jpeg_destination_mgr pub;
    ByteBuffer* out = nullptr;
    std::size_t capacity = 0;
};

} // namespace jpeg_detail

namespace {

using jpeg_detail::Destination;
using jpeg_detail::ErrorManager;

[[noreturn]] void jumpToEntry(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void discardMessage(j_common_ptr) {}

void startDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<Destination*>(info->dest);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->capacity;
}

bool growDestination(Destination* d)
{
    // The library calls for more room only when the buffer is full, and its own pointer and count
    // need not be current then, so the whole capacity counts as written. A full buffer of 1000000
    // bytes becomes 2000000, with writing resumed at offset 1000000.
    const std::size_t used = d->capacity;
    std::unique_ptr<std::uint8_t[]> kept(new (std::nothrow) std::uint8_t[used]);
    if (!kept)
        return false;
    std::memcpy(kept.get(), d->out->data(), used);
    // The exception is turned into a return value here because it must not travel up through the C
    // library's frames.
    try {
        d->out->reserve(used * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(d->out->data(), kept.get(), used);
    d->capacity = used * 2;
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->capacity - used;
    return true;
}

boolean emptyDestination(j_compress_ptr info)
{
    // The error is raised only after growDestination has returned, when its temporary copy is
    // already freed; a longjmp from inside it would skip that destructor.
    if (!growDestination(reinterpret_cast<Destination*>(info->dest))) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    return TRUE;
}

void finishDestination(j_compress_ptr) {}

// Tables measured on one frame have codes only for the symbols that frame used, and libjpeg stops
// with an error on a symbol without a code. Completing them lets later, different frames use them.
// Empty table slots are skipped.
void completeTable(JHUFF_TBL* table, HuffmanClass kind)
{
    if (!table)
        return;
    HuffmanTable measured;
    std::copy(std::begin(table->bits), std::end(table->bits), measured.bits.begin());
    std::copy(std::begin(table->huffval), std::end(table->huffval), measured.symbols.begin());
    const HuffmanTable complete = completedHuffmanTable(measured, kind);
    std::copy(complete.bits.begin(), complete.bits.end(), std::begin(table->bits));
    std::copy(complete.symbols.begin(), complete.symbols.end(), std::begin(table->huffval));
}

} // namespace

// cinfo holds pointers to error and destination inside this same object, so it must stay at one
// address; the owner keeps it behind a unique_ptr.
struct JpegCompressor::Impl {
    struct Layout {
        int width = 0, height = 0;
        bool raw = false;
        bool bgr = false;
        int components = 0, hSamp = 0, vSamp = 0;
        bool operator==(const Layout&) const = default;
    };

    // One frame's input.
    struct Job {
        Layout layout;
        const std::uint8_t* packed = nullptr;
        int packedStride = 0;
        const Planes* planes = nullptr;
        ByteBuffer* out = nullptr;
    };

    jpeg_compress_struct cinfo{};
    ErrorManager error{};
    Destination destination{};
    bool created = false;
    DeadZoneQuantiser quantiser;
    int refreshInterval = kDefaultRefreshInterval;
    Layout layout;          // what cinfo is set up for; empty: set up with the next frame
    int sinceRefresh = -1;  // frames since the tables were measured; -1: none measured

    Impl(int quality, int interval) : quantiser(quality), refreshInterval(std::max(interval, 1))
    {
        // The error handlers have to be in place before the library is first called, because
        // creating the compressor can already fail.
        cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = jumpToEntry;
        error.pub.output_message = discardMessage;
        destination.pub.init_destination = startDestination;
        destination.pub.empty_output_buffer = emptyDestination;
        destination.pub.term_destination = finishDestination;
        if (setjmp(error.jump))
            return; // out of memory: every frame will be refused
        jpeg_create_compress(&cinfo);
        // Set after creation, since jpeg_create_compress clears the structure apart from the error
        // manager and client data.
        cinfo.dest = &destination.pub;
        created = true;
    }

    ~Impl()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }

    void configure(const Layout& l)
    {
        cinfo.image_width = static_cast<JDIMENSION>(l.width);
        cinfo.image_height = static_cast<JDIMENSION>(l.height);
        const bool gray = l.raw && l.components == 1;
        cinfo.input_components = gray ? 1 : 3;
        cinfo.in_color_space = l.raw ? (gray ? JCS_GRAYSCALE : JCS_YCbCr) : (l.bgr ? JCS_EXT_BGR : JCS_EXT_RGB);
        // Needs the input colour space set above, and overwrites the quantisation tables, sampling
        // factors and raw-data flag. Everything below must therefore come after it.
        jpeg_set_defaults(&cinfo); // also puts back the standard Huffman tables
        jpeg_set_colorspace(&cinfo, gray ? JCS_GRAYSCALE : JCS_YCbCr);
        quantiser.installTable(&cinfo);
        for (int i = 0; i < cinfo.num_components; ++i) {
            // All components share table 0, the chroma planes included.
            cinfo.comp_info[i].quant_tbl_no = 0;
            cinfo.comp_info[i].h_samp_factor = i == 0 ? l.hSamp : 1;
            cinfo.comp_info[i].v_samp_factor = i == 0 ? l.vSamp : 1;
        }
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.raw_data_in = l.raw ? TRUE : FALSE;
        layout = l;
        // The standard Huffman tables are back in place, so the next frame has to measure again.
        sinceRefresh = -1;
    }

    // The tables just optimised for a frame, completed for reuse.
    void keepMeasuredTables()
    {
        for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
            completeTable(cinfo.dc_huff_tbl_ptrs[i], HuffmanClass::Dc);
            completeTable(cinfo.ac_huff_tbl_ptrs[i], HuffmanClass::Ac);
        }
    }

    void writeRaw(const Planes& p)
    {
        JSAMPROW rows[3][4 * DCTSIZE];
        JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
        const int lines = layout.vSamp * DCTSIZE;
        const int height = layout.height;
        for (int y = 0; y < height; y += lines) {
            for (int i = 0; i < layout.components; ++i) {
                const int count = (i == 0 ? layout.vSamp : 1) * DCTSIZE;
                const int first = i == 0 ? y : y / layout.vSamp;
                const int last = planeHeight(i, height, layout.vSamp) - 1;
                for (int r = 0; r < count; ++r)
                    rows[i][r] = const_cast<JSAMPROW>(p.data[i]) +
                                 static_cast<std::ptrdiff_t>(std::min(first + r, last)) * p.stride[i];
            }
            jpeg_write_raw_data(&cinfo, arrays, static_cast<JDIMENSION>(lines));
        }
    }

    void writePacked(const std::uint8_t* packed, int stride)
    {
        JSAMPROW rows[16];
        // The library advances next_scanline itself, so the loop follows what it has really
        // consumed.
        while (cinfo.next_scanline < cinfo.image_height) {
            const int first = static_cast<int>(cinfo.next_scanline);
            const int count = std::min(16, layout.height - first);
            for (int r = 0; r < count; ++r)
                rows[r] = const_cast<JSAMPROW>(packed) + static_cast<std::ptrdiff_t>(first + r) * stride;
            jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
        }
    }

    bool run(const Job& job, std::size_t* size)
    {
        if (!created)
            return false;
        // A first guess that fits all but pathological pictures; pages untouched until written.
        const std::size_t pixels = static_cast<std::size_t>(job.layout.width) * static_cast<std::size_t>(job.layout.height);
        // For 1920x1080 this is 6220800 + 65536 = 6286336 bytes. A caller's buffer that is already
        // larger is used in full.
        const std::size_t guess = pixels * 3 + 65536;
        destination.out = job.out;
        destination.capacity = std::max(job.out->capacity(), guess);
        job.out->reserve(destination.capacity);
        // setjmp returns 0 at first and nonzero when an error jumps here. The abort leaves cinfo
        // reusable, and *size is not written for a failed frame.
        if (setjmp(error.jump)) {
            jpeg_abort_compress(&cinfo);
            layout = {}; // tables may be half-measured: set up afresh with the next frame
            return false;
        }
        if (!(layout == job.layout))
            configure(job.layout);
        // With an interval of 3, frame 1 measures, frames 2 and 3 reuse its tables and frame 4
        // measures again. An interval of 1 measures every frame. The choice has to be made before
        // compression starts.
        const bool measure = sinceRefresh < 0 || sinceRefresh + 1 >= refreshInterval;
        cinfo.optimize_coding = measure ? TRUE : FALSE;
        quantiser.startCompress(&cinfo, true); // true: every frame carries its own tables
        if (job.planes)
            writeRaw(*job.planes);
        else
            writePacked(job.packed, job.packedStride);
        jpeg_finish_compress(&cinfo);
        *size = destination.capacity - destination.pub.free_in_buffer;
        if (measure) {
            // Has to follow jpeg_finish_compress, because the optimised tables exist only once the
            // whole picture has been counted.
            keepMeasuredTables();
            sinceRefresh = 0;
        } else {
            ++sinceRefresh;
        }
        return true;
    }
};

JpegCompressor::JpegCompressor(int quality, int refreshInterval) : impl_(std::make_unique<Impl>(quality, refreshInterval))
{
}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
JpegCompressor::~JpegCompressor() = default;

bool JpegCompressor::compressPacked(const std::uint8_t* rows, int stride, int width, int height, bool bgr,
                                    ByteBuffer& out, std::size_t* size)
{
    if (!rows || width <= 0 || height <= 0 || stride < width * 3)
        return false;
    Impl::Job job;
    // Packed pixels are stored with chroma halved in both directions (2x2 sampling).
    job.layout = {width, height, false, bgr, 3, 2, 2};
    job.packed = rows;
    job.packedStride = stride;
    job.out = &out;
    return impl_->run(job, size);
}

bool JpegCompressor::compressPlanes(const Planes& planes, int width, int height, ByteBuffer& out, std::size_t* size)
{
    // Four is JPEG's limit for a sampling factor, and also what the row array in writeRaw is sized
    // for.
    const bool validSampling = planes.hSamp >= 1 && planes.hSamp <= 4 && planes.vSamp >= 1 && planes.vSamp <= 4;
    if (width <= 0 || height <= 0 || (planes.components != 1 && planes.components != 3) || !validSampling)
        return false;
    // libjpeg reads raw planes in whole blocks, so each stride must reach the padded width and not
    // just the picture's. At width 1366 with hSamp 2, luma needs 1368 bytes per row and chroma
    // 688.
    for (int i = 0; i < planes.components; ++i)
        if (!planes.data[i] || planes.stride[i] < paddedPlaneWidth(i, width, planes.hSamp))
            return false;
    Impl::Job job;
    // A single plane is given 1x1 sampling whatever the caller passed, so its block rows are 8
    // lines high.
    job.layout = {width, height, true, false, planes.components, planes.components == 1 ? 1 : planes.hSamp,
                  planes.components == 1 ? 1 : planes.vSamp};
    job.planes = &planes;
    job.out = &out;
    return impl_->run(job, size);
}

int JpegCompressor::planeWidth(int index, int width, int hSamp)
{
    // Rounds up so that an odd last column keeps its chroma: 641 at hSamp 2 gives 321.
    return index == 0 ? width : (width + hSamp - 1) / hSamp;
}

int JpegCompressor::planeHeight(int index, int height, int vSamp)
{
    return index == 0 ? height : (height + vSamp - 1) / vSamp;
}

int JpegCompressor::paddedPlaneWidth(int index, int width, int hSamp)
{
    return (planeWidth(index, width, hSamp) + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
}

bool JpegCompressor::isReady() const
{
    return impl_->created;
}

// Is -1 before the first finished frame and after a failed one, 0 right after a measuring frame,
// then one more for each frame that reuses the tables.
int JpegCompressor::framesSinceRefresh() const
{
    return impl_->sinceRefresh;
}

// Repeats the last pixel of each row to the block edge, which avoids an artificial step inside the
// last block. The stride must be at least paddedWidth, or the fill would run into the next row.
void padRows(std::uint8_t* plane, int stride, int width, int paddedWidth, int rows)
{
    if (width <= 0 || paddedWidth <= width)
        return;
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::fill(row + width, row + paddedWidth, row[width - 1]);
    }
}

bool JpegCompressor::deadZoneInLibraryDivisors() const
{
    return impl_->quantiser.way() == DeadZoneQuantiser::Way::LibraryDivisors;
}

void JpegCompressor::alwaysRequantise()
{
    impl_->quantiser.alwaysRequantise();
}

} // namespace capwindow
