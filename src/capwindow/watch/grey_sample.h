#pragma once
// A frame reduced to a small grey picture for measuring activity: about 160 samples wide,
// each the average of a block of the frame's luma (which also averages the sensor's noise
// away). A camera's JPEG is decoded at an eighth of its size, grey only; a raw frame is read
// at every other pixel of every other row of each block. H.264 gives none: its pictures
// need every access unit decoded in order.
#include "activity/grey_picture.h"
#include "capwindow/media/media_types.h"

#include <memory>

namespace capwindow {

class GreySampler {
public:
    static constexpr int kTargetWidth = 160;

    GreySampler();
    ~GreySampler();
    GreySampler(const GreySampler&) = delete;
    GreySampler& operator=(const GreySampler&) = delete;

    // False (and `out` unchanged) for a format it cannot read or a frame that is corrupt.
    bool sample(const Frame& frame, activity::GreyPicture& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace capwindow
