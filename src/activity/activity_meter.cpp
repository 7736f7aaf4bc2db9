#include "activity/activity_meter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace activity {
namespace {

// Noise a pixel is assumed to have before it has shown its own.
constexpr float kInitialNoise = 2.0f;

// The median with a fraction of a level: where in its level's bin the middle falls. Whole
// levels would make the exposure's ratio jump by a percent from picture to picture.
double medianOfHistogram(const std::array<std::size_t, 256>& histogram, std::size_t count)
{
    const double half = static_cast<double>(count) / 2.0;
    std::size_t seen = 0;
    for (int level = 0; level < 256; ++level) {
        const std::size_t here = histogram[static_cast<std::size_t>(level)];
        if (here > 0 && static_cast<double>(seen + here) >= half)
            return level + (half - static_cast<double>(seen)) / static_cast<double>(here);
        seen += here;
    }
    return 255.0;
}

} // namespace

double medianLevel(const GreyPicture& picture)
{
    std::array<std::size_t, 256> histogram{};
    for (std::uint8_t p : picture.pixels)
        ++histogram[p];
    return medianOfHistogram(histogram, picture.pixels.size());
}

ActivityMeter::ActivityMeter(MeterSettings settings) : settings_(settings) {}

double ActivityMeter::measure(const GreyPicture& picture)
{
    const std::size_t count = picture.pixels.size();
    if (picture.empty() || count != static_cast<std::size_t>(picture.width) * picture.height)
        return 0.0;
    if (picture.width != width_ || picture.height != height_) {
        width_ = picture.width;
        height_ = picture.height;
        background_.assign(picture.pixels.begin(), picture.pixels.end());
        noise_.assign(count, kInitialNoise);
        return 0.0;
    }

    // The exposure's change since the background was learned: the ratio of the medians.
    std::array<std::size_t, 256> histogram{};
    for (float b : background_)
        ++histogram[static_cast<std::size_t>(std::clamp(b, 0.0f, 255.0f))];
    const double backgroundMedian = std::max(8.0, medianOfHistogram(histogram, count));
    const double pictureMedian = std::max(8.0, medianLevel(picture));
    const float gain = static_cast<float>(pictureMedian / backgroundMedian);

    const float factor = static_cast<float>(settings_.noiseFactor);
    const float minimum = static_cast<float>(settings_.minimumChange);
    const float learn = static_cast<float>(settings_.learnRate);
    const float learnChanged = static_cast<float>(settings_.changedLearnRate);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The background in this picture's exposure, so it also follows the camera's.
        float& b = background_[i];
        b *= gain;
        const float p = picture.pixels[i];
        const float difference = std::fabs(p - b);
        if (difference > factor * noise_[i] + minimum) {
            ++changed;
            b += learnChanged * (p - b);
        } else {
            b += learn * (p - b);
            noise_[i] += learn * (difference - noise_[i]);
        }
    }
    return static_cast<double>(changed) / static_cast<double>(count);
}

} // namespace activity
