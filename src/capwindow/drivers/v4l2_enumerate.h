#pragma once
// What an open V4L2 node offers: formats with sizes and intervals, inputs, controls.
#include "capwindow/drivers/driver.h"
#include "capwindow/drivers/v4l2_io.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

namespace capwindow {

struct V4l2FormatList {
    std::vector<FormatOption> options;
    // The device's fourcc behind each option (the best one where several give the same
    // engine format and size: fourccPreference).
    std::vector<std::uint32_t> fourccs;

    // The fourcc to ask for a format: the one of its option, else the best one for its
    // engine format at any size, else the first option's. 0 when nothing is offered.
    std::uint32_t fourccFor(const VideoFormat& format) const;
};

// The formats of the capture API of `type` (single- or multi-planar).
V4l2FormatList enumerateV4l2Formats(V4l2Io& io, int fd, v4l2_buf_type type);
std::vector<InputInfo> enumerateV4l2Inputs(V4l2Io& io, int fd);
// Integer, boolean and menu controls that can be changed now, with their values.
std::vector<ControlInfo> enumerateV4l2Controls(V4l2Io& io, int fd);

} // namespace capwindow
