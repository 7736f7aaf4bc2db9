#pragma once
// A door watched for a while: a still, textured scene with sensor noise, light that changes
// slowly, a camera's exposure jump now and then, and an object that crosses the picture at
// known times. Every picture is a known function of its time and a seed.
#include "activity/grey_picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <random>
#include <vector>

namespace scene {

struct Burst {
    double start = 0; // seconds from the scene's start
    double length = 0;
};

struct Script {
    double seconds = 90;
    std::vector<Burst> bursts;
    std::vector<double> exposureJumps; // the exposure steps to 1.3x (and back at the next)
    double lightPeriod = 60;           // the slow light's cycle, seconds
    double lightDepth = 0.25;          // ... brightness goes up and down this much
    double noise = 4.0;                // grey levels, standard deviation
};

class WatchedScene {
public:
    WatchedScene(int width, int height, Script script, unsigned seed = 7)
        : width_(width), height_(height), script_(std::move(script)), random_(seed)
    {
        texture_.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                texture_[static_cast<std::size_t>(y) * width + x] =
                    90.0 + 40.0 * std::sin(x * 0.21) * std::cos(y * 0.17) + ((x / 16 + y / 12) % 2) * 30.0;
    }

    // Whether the object is in the picture at `t`.
    bool busyAt(double t) const
    {
        for (const Burst& burst : script_.bursts)
            if (t >= burst.start && t < burst.start + burst.length)
                return true;
        return false;
    }

    activity::GreyPicture at(double t)
    {
        activity::GreyPicture picture{width_, height_, {}};
        picture.pixels.resize(texture_.size());
        double light = 1.0 + script_.lightDepth * std::sin(2 * std::numbers::pi * t / script_.lightPeriod);
        int jumps = 0;
        for (double jump : script_.exposureJumps)
            jumps += t >= jump;
        if (jumps % 2)
            light *= 1.3;
        std::normal_distribution<double> noise(0.0, script_.noise);
        // The object: a dark figure a sixth of the picture high, walking across in 3 s.
        int objectX = -1000;
        for (const Burst& burst : script_.bursts)
            if (t >= burst.start && t < burst.start + burst.length)
                objectX = static_cast<int>((t - burst.start) / 3.0 * width_) % width_;
        const int objectW = width_ / 10, objectTop = height_ / 3, objectBottom = objectTop + height_ / 3;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                double v = texture_[static_cast<std::size_t>(y) * width_ + x] * light;
                if (x >= objectX && x < objectX + objectW && y >= objectTop && y < objectBottom)
                    v = 30.0 * light;
                v += noise(random_);
                picture.pixels[static_cast<std::size_t>(y) * width_ + x] =
                    static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
        return picture;
    }

private:
    int width_;
    int height_;
    Script script_;
    std::mt19937 random_;
    std::vector<double> texture_;
};

} // namespace scene
