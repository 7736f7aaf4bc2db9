#pragma once
// What an open V4L2 node offers: formats with sizes and intervals, inputs, controls.
#include "capwindow/drivers/driver.h"
#include "capwindow/drivers/v4l2_io.h"

#include <cstdint>
#include <map>
#include <vector>

namespace capwindow {

struct V4l2FormatList {
    std::vector<FormatOption> options;
    // The fourcc used for each pixel format the device offers (MJPG before JPEG).
    std::map<PixelFormat, std::uint32_t> fourccs;
};

V4l2FormatList enumerateV4l2Formats(V4l2Io& io, int fd);
std::vector<InputInfo> enumerateV4l2Inputs(V4l2Io& io, int fd);
// Integer, boolean and menu controls that can be changed now, with their values.
std::vector<ControlInfo> enumerateV4l2Controls(V4l2Io& io, int fd);

} // namespace capwindow
