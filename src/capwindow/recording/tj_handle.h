#pragma once
// Owned TurboJPEG handles.
#include <cstddef>
#include <memory>
#include <turbojpeg.h>

namespace capwindow {

struct TjHandleDeleter {
    void operator()(void* handle) const
    {
        if (handle)
            tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

// Reads a JPEG header with a decompressor made on first use. A header that breaks off
// part-way leaves a TurboJPEG handle unable to read any later image, so a failed read
// drops the handle and the next call starts with a fresh one.
inline bool readJpegHeader(TjHandle& decoder, const unsigned char* data, std::size_t size, int* width,
                           int* height, int* subsampling)
{
    if (!decoder)
        decoder.reset(tjInitDecompress());
    int colorspace = 0;
    if (!decoder || size == 0)
        return false;
    if (tjDecompressHeader3(decoder.get(), data, static_cast<unsigned long>(size), width, height, subsampling,
                            &colorspace) != 0) {
        decoder.reset();
        return false;
    }
    return true;
}

} // namespace capwindow
