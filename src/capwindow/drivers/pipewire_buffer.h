#pragma once
// Where the image lies in a buffer a PipeWire node filled: one data block holding every plane
// (rows padded to the chunk's stride), or one data block per plane, each with its own offset,
// size and stride (as cameras behind libcamera send NV12 and I420).
#include "capwindow/drivers/v4l2_frame_unpack.h"

#include <array>
#include <cstddef>

struct spa_buffer;

namespace capwindow {

struct PipeWireImage {
    std::array<DevicePlane, 3> planes{};
    std::size_t count = 0; // data blocks used: 1, or one per colour plane
};

// The image's data blocks for a format of `colourPlanes` planes (1 packed, 2 NV12, 3 I420).
// False when a block is missing or unmapped, marked corrupted, or its chunk points outside it,
// or when the blocks are neither one nor one per plane.
bool pipeWireImage(const spa_buffer& buffer, int colourPlanes, PipeWireImage& image);

} // namespace capwindow
