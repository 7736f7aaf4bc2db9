#include "capwindow/sound/sound_aligner.h"

#include <algorithm>
#include <cmath>

namespace capwindow {
namespace {

constexpr double kSettleUs = 100'000;      // the start of a run held back to place it
constexpr std::size_t kWindowSeconds = 60; // the drift is fitted over this much
constexpr std::size_t kFitSeconds = 20;    // nothing is corrected before this much is seen
constexpr double kLeastDrift = 10e-6;      // slower drifts are left to the level
constexpr double kPull = 500e-6;           // beyond the drift, to bring the level back
constexpr double kMaxStretch = 0.005;

} // namespace

SoundAligner::SoundAligner(SoundFormat format) : format_(format) {}

bool SoundAligner::push(const SoundBlock& block, std::vector<std::int16_t>& out)
{
    if (!valid())
        return false;
    if (block.frames == 0)
        return true;
    if (block.resumed && !settling_) {
        settling_ = true;
        mayContinue_ = false;
        held_.clear();
    } else if (block.resumed && !held_.empty()) {
        placeRun(settleEarliestUs_, out); // what came before the new break is a run of its own
        settling_ = true;
    }
    if (settling_)
        settle(block, out);
    else
        follow(block, out);
    return true;
}

void SoundAligner::settle(const SoundBlock& block, std::vector<std::int16_t>& out)
{
    const double rate = format_.sampleRate;
    const double stamp = static_cast<double>(block.timestampUs);
    if (held_.empty()) {
        settleFirstFrame_ = block.firstFrame;
        settleEarliestUs_ = stamp;
    } else {
        const double counted = static_cast<double>(block.firstFrame - settleFirstFrame_) * 1e6 / rate;
        settleEarliestUs_ = std::min(settleEarliestUs_, stamp - counted);
    }
    held_.insert(held_.end(), block.samples, block.samples + block.frames * format_.channels);
    if (static_cast<double>(held_.size() / format_.channels) * 1e6 / rate >= kSettleUs)
        placeRun(settleEarliestUs_, out);
}

// The held sound's first frame was captured at `firstFrameAtUs`: it goes there, after silence
// for a time the source was away, or less the sound that would come too late.
void SoundAligner::placeRun(double firstFrameAtUs, std::vector<std::int16_t>& out)
{
    const double rate = format_.sampleRate;
    const std::size_t heldFrames = held_.size() / format_.channels;
    std::size_t skip = 0;
    if (!started_) {
        started_ = true;
        originUs_ = std::llround(firstFrameAtUs);
    } else {
        const double endUs = static_cast<double>(originUs_) + static_cast<double>(framesOut_) * 1e6 / rate;
        long long gap = std::llround((firstFrameAtUs - endUs) * rate / 1e6);
        if (mayContinue_ && std::abs(firstFrameAtUs - endUs) <= static_cast<double>(kBreakUs))
            gap = 0; // no break after all: the sound goes on unchanged
        if (gap > 0) {
            out.insert(out.end(), static_cast<std::size_t>(gap) * format_.channels, 0);
            framesOut_ += static_cast<std::uint64_t>(gap);
        } else if (gap < 0) {
            skip = std::min<std::size_t>(static_cast<std::size_t>(-gap), heldFrames);
            dropPending_ = static_cast<std::uint64_t>(-gap) - skip;
        }
    }
    mayContinue_ = false;
    runFirstFrame_ = settleFirstFrame_ + skip + dropPending_;
    runStartUs_ = static_cast<double>(originUs_) + static_cast<double>(framesOut_) * 1e6 / rate;
    applied_ = 0;
    seconds_.clear();
    secondOpen_ = false;
    correcting_ = false;
    pending_ = 0;
    settling_ = false;
    write(held_.data() + skip * format_.channels, heldFrames - skip, out);
    held_.clear();
}

void SoundAligner::follow(const SoundBlock& block, std::vector<std::int16_t>& out)
{
    const double rate = format_.sampleRate;
    const std::size_t channels = format_.channels;
    std::size_t skip = 0;
    if (dropPending_) {
        skip = static_cast<std::size_t>(std::min<std::uint64_t>(dropPending_, block.frames));
        dropPending_ -= skip;
        if (skip == block.frames)
            return;
    }
    // Time into the run by the sample count (steady, unlike the stamps), and how far the
    // block's stamp lies from it.
    const double intoRunUs = (static_cast<double>(block.firstFrame) - static_cast<double>(runFirstFrame_)) * 1e6 / rate;
    const double offsetUs = static_cast<double>(block.timestampUs) - runStartUs_ - intoRunUs;
    if (secondOpen_ && intoRunUs - secondStartUs_ >= 1e6) {
        const Second closed{secondStartUs_ + 5e5, secondMinUs_};
        double expected = 0, slope = 0;
        if (seconds_.size() >= 3 && estimate(closed.atUs, &expected, &slope) &&
            std::abs(closed.offsetUs - expected) > kBreakUs) {
            // A whole second off the line: the source broke off without saying so, or a busy
            // machine kept it waiting that long. The next 100 ms tell which.
            settling_ = true;
            mayContinue_ = true;
            held_.clear();
            settle(block, out);
            return;
        }
        seconds_.push_back(closed);
        if (seconds_.size() > kWindowSeconds)
            seconds_.pop_front();
        secondOpen_ = false;
    }
    if (!secondOpen_) {
        secondOpen_ = true;
        secondStartUs_ = intoRunUs;
        secondMinUs_ = offsetUs;
    } else {
        secondMinUs_ = std::min(secondMinUs_, offsetUs);
    }

    // Only the drift is followed, once it is told apart from the stamps' noise; the level is
    // brought back only when it is off by more than the tolerance.
    double stretch = 0;
    double expected = 0, slope = 0;
    if (seconds_.size() >= kFitSeconds && estimate(intoRunUs, &expected, &slope)) {
        const double error = expected * rate / 1e6 - static_cast<double>(applied_); // frames
        const double band = static_cast<double>(kToleranceUs) * rate / 1e6;
        if (!correcting_ && std::abs(error) > band)
            correcting_ = true;
        else if (correcting_ && std::abs(error) < band / 4)
            correcting_ = false;
        stretch = driftKnown_ ? slope : 0;
        if (correcting_)
            stretch += error > 0 ? kPull : -kPull;
        stretch = std::clamp(stretch, -kMaxStretch, kMaxStretch);
    }
    const std::int16_t* samples = block.samples + skip * channels;
    const std::size_t frames = block.frames - skip;
    if (stretch == 0) {
        pending_ = 0;
        write(samples, frames, out); // the clocks agree: the sound passes unchanged
        return;
    }
    pending_ += stretch * static_cast<double>(frames);
    const auto whole = static_cast<long long>(std::clamp(std::trunc(pending_), -double(frames - 1), double(frames - 1)));
    pending_ -= static_cast<double>(whole);
    if (whole == 0) {
        write(samples, frames, out);
        return;
    }
    // Single frames repeated (or left out) at evenly spaced places in the block.
    const std::size_t count = static_cast<std::size_t>(std::llabs(whole));
    std::size_t at = 0;
    for (std::size_t i = 1; i <= count + 1; ++i) {
        const std::size_t end = i <= count ? frames * i / (count + 1) : frames;
        if (whole > 0) {
            write(samples + at * channels, end - at, out);
            if (i <= count && end > 0)
                write(samples + (end - 1) * channels, 1, out);
            at = end;
        } else {
            write(samples + at * channels, end - at, out);
            at = i <= count ? end + 1 : end;
        }
    }
    applied_ += whole;
    corrected_ += whole;
}

// The source's offset from the clock at `atUs` into the run, from the seconds seen: their
// level while there are few, the fitted line once there are enough to tell a drift.
bool SoundAligner::estimate(double atUs, double* offsetUs, double* slope) const
{
    if (seconds_.empty())
        return false;
    const double n = static_cast<double>(seconds_.size());
    double meanX = 0, meanY = 0;
    for (const Second& s : seconds_) {
        meanX += s.atUs;
        meanY += s.offsetUs;
    }
    meanX /= n;
    meanY /= n;
    *slope = 0;
    driftKnown_ = false;
    if (seconds_.size() >= kFitSeconds) {
        double sxy = 0, sxx = 0;
        for (const Second& s : seconds_) {
            sxy += (s.atUs - meanX) * (s.offsetUs - meanY);
            sxx += (s.atUs - meanX) * (s.atUs - meanX);
        }
        if (sxx > 0) {
            const double fitted = sxy / sxx;
            double residuals = 0;
            for (const Second& s : seconds_) {
                const double r = s.offsetUs - (meanY + fitted * (s.atUs - meanX));
                residuals += r * r;
            }
            // The slope's standard error: a drift three times that (and not negligible) is real.
            const double standardError = std::sqrt(residuals / (n - 2) / sxx);
            driftKnown_ = std::abs(fitted) > 3 * standardError && std::abs(fitted) > kLeastDrift;
            *slope = fitted;
        }
    }
    *offsetUs = meanY + *slope * (atUs - meanX);
    return true;
}

void SoundAligner::write(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out)
{
    out.insert(out.end(), samples, samples + frames * format_.channels);
    framesOut_ += frames;
}

} // namespace capwindow
