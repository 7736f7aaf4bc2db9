#pragma once
// How much of the picture changed: the share of a small grey picture that differs from the
// learned still scene by more than that pixel's own noise.
//
// The still scene (the background) is learned as a running average, so light that changes
// slowly (the sun, a cloud) moves it along without counting as change. Each pixel also
// learns how much it flickers by itself (sensor noise), and only a difference well beyond
// that counts. A camera's auto exposure scales the whole picture at once: the picture is
// compared with the background scaled by the ratio of their medians, which an object
// covering part of the picture hardly moves, so an exposure jump is not change.
// Where something changed the background learns slowly, so an object that stays (a parked
// car) becomes part of the scene in about a minute.
#include "activity/grey_picture.h"

#include <vector>

namespace activity {

struct MeterSettings {
    double noiseFactor = 4.0;   // a change counts beyond this many times the pixel's noise
    double minimumChange = 10;  // ... and beyond this many grey levels
    double learnRate = 0.05;    // per picture, where nothing changed (about 4 s at 5 pictures/s)
    double changedLearnRate = 0.005; // per picture, where something changed (about 40 s)
};

class ActivityMeter {
public:
    explicit ActivityMeter(MeterSettings settings = {});

    // The share (0 to 1) of `picture` that changed; the first picture, and one of another
    // size, start the background afresh and give 0.
    double measure(const GreyPicture& picture);

private:
    MeterSettings settings_;
    int width_ = 0;
    int height_ = 0;
    std::vector<float> background_;
    std::vector<float> noise_; // mean absolute difference of a still pixel
};

// The middle grey level of a picture (its median), from its histogram.
double medianLevel(const GreyPicture& picture);

} // namespace activity
