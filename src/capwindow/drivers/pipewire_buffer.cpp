#include "capwindow/drivers/pipewire_buffer.h"

#include <spa/buffer/buffer.h>

namespace capwindow {

bool pipeWireImage(const spa_buffer& buffer, int colourPlanes, PipeWireImage& image)
{
    if (colourPlanes < 1 || colourPlanes > int(image.planes.size()) || buffer.n_datas < 1)
        return false;
    // A node may send more blocks than it fills (a packed picture in the first); a planar
    // picture comes in one block or in one per plane.
    const std::size_t count = buffer.n_datas >= std::uint32_t(colourPlanes) ? std::size_t(colourPlanes) : 1;
    if (count == 1 && colourPlanes > 1 && buffer.n_datas != 1)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const spa_data& block = buffer.datas[i];
        if (!block.data || !block.chunk)
            return false;
        const spa_chunk& chunk = *block.chunk;
        if ((chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) || chunk.offset > block.maxsize ||
            chunk.size > block.maxsize - chunk.offset || chunk.stride < 0)
            return false;
        image.planes[i] = {static_cast<const std::uint8_t*>(block.data) + chunk.offset, chunk.size,
                           std::uint32_t(chunk.stride)};
    }
    image.count = count;
    return true;
}

} // namespace capwindow
