#include "capwindow/sound/sound_aligner.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace capwindow {
namespace {

constexpr double kSettleUs = 100'000;       // the start of a run held back to place it
constexpr std::size_t kWindowSeconds = 300; // the drift is fitted over this much
constexpr std::size_t kFitSeconds = 20;     // nothing is corrected before this much is seen
// A drift is followed only once a minute of seconds shows it: a busy spell that began with the
// run can draw a straight rise over a shorter time.
constexpr std::size_t kDriftSeconds = 60;
// A drift is followed once the line it draws rises or falls this much over the seconds seen:
// well above how much the quietest stamps of a second scatter.
constexpr double kDriftEvidenceUs = 2'000;
// The line is believed only where, in each quarter of the seconds seen, some second's
// earliest stamp lies this close to it: a floor that rose or fell in steps (a machine that
// became busy, or quiet again) is not a drift.
constexpr double kSupportUs = 2'000;
constexpr int kSupportParts = 4;
constexpr double kPull = 500e-6; // beyond the drift, to bring the level back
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
    line_ = {};
    believed_ = false;
    wholeWindow_ = false;
    drift_ = 0;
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
        if (seconds_.size() >= 3 && std::abs(closed.offsetUs - lineAt(closed.atUs)) > kBreakUs) {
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
        refit();
        secondOpen_ = false;
    }
    if (!secondOpen_) {
        secondOpen_ = true;
        secondStartUs_ = intoRunUs;
        secondMinUs_ = offsetUs;
    } else {
        secondMinUs_ = std::min(secondMinUs_, offsetUs);
    }

    // The drift is followed once it is known; the level is brought back only when a line that
    // is believed lies more than the tolerance off the sound written.
    if (believed_) {
        double error = lineAt(intoRunUs) * rate / 1e6 - static_cast<double>(applied_); // frames
        // Sound written later than the stamps say was placed on a late stamp, and is brought
        // back at once; sound written earlier than they say is a busy machine's doing (its
        // stamps are late), unless the whole window of seconds says so.
        if (error > 0 && !wholeWindow_)
            error = 0;
        const double band = static_cast<double>(kToleranceUs) * rate / 1e6;
        if (!correcting_ && std::abs(error) > band)
            correcting_ = true;
        else if (correcting_ && std::abs(error) < band / 4)
            correcting_ = false;
        pullFrames_ = error;
    } else {
        correcting_ = false;
    }
    double stretch = drift_;
    if (correcting_)
        stretch += pullFrames_ > 0 ? kPull : -kPull;
    stretch = std::clamp(stretch, -kMaxStretch, kMaxStretch);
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

// The line the seconds' earliest stamps follow. A stamp is never early, only late by however
// long a thread was kept waiting: so the line is the one below every second that lies closest
// to them as a whole (the edge of their lower convex hull over the seconds' middle), which the
// seconds a busy machine made late cannot lift. It is believed when some second lies close to
// it in every quarter of the seconds: a floor that rose or fell in steps is not a drift.
SoundAligner::Line SoundAligner::lowerLine(std::deque<Second>::const_iterator first,
                                           std::deque<Second>::const_iterator last, bool* believed)
{
    std::vector<const Second*> hull;
    double meanX = 0;
    for (auto it = first; it != last; ++it) {
        const Second& s = *it;
        meanX += s.atUs;
        // Lower hull by the monotone chain: seconds come in order of time.
        while (hull.size() >= 2) {
            const Second& a = *hull[hull.size() - 2];
            const Second& b = *hull.back();
            if ((b.atUs - a.atUs) * (s.offsetUs - a.offsetUs) - (b.offsetUs - a.offsetUs) * (s.atUs - a.atUs) > 0)
                break;
            hull.pop_back();
        }
        hull.push_back(&s);
    }
    meanX /= static_cast<double>(last - first);
    std::size_t edge = 0;
    while (edge + 2 < hull.size() && hull[edge + 1]->atUs < meanX)
        ++edge;
    Line line{hull[edge]->atUs, hull[edge]->offsetUs, 0};
    if (hull.size() >= 2)
        line.slope = (hull[edge + 1]->offsetUs - hull[edge]->offsetUs) / (hull[edge + 1]->atUs - hull[edge]->atUs);

    const double firstX = first->atUs;
    const double span = std::prev(last)->atUs - firstX;
    bool supported[kSupportParts] = {};
    for (auto it = first; it != last && span > 0; ++it)
        if (it->offsetUs - line.at(it->atUs) <= kSupportUs)
            supported[std::min(kSupportParts - 1, static_cast<int>((it->atUs - firstX) / span * kSupportParts))] = true;
    *believed = span > 0 && std::all_of(std::begin(supported), std::end(supported), [](bool b) { return b; });
    return line;
}

// The line of the longest stretch of the latest seconds that is believed (all of them, the
// latter half, quarter, ...): a busy spell in the window hides the drift of the whole window,
// not that of the seconds since the spell.
void SoundAligner::refit()
{
    believed_ = false;
    wholeWindow_ = false;
    for (std::size_t count = seconds_.size(); count >= kFitSeconds; count /= 2) {
        bool believed = false;
        const Line line = lowerLine(seconds_.end() - static_cast<std::ptrdiff_t>(count), seconds_.end(), &believed);
        if (!believed)
            continue;
        line_ = line;
        believed_ = true;
        wholeWindow_ = count >= kWindowSeconds;
        if (count >= kDriftSeconds)
            followDrift(line.slope, seconds_.end() - static_cast<std::ptrdiff_t>(count), seconds_.end());
        return;
    }
    // Nothing believed: the latest seconds' line still tells a break.
    bool believed = false;
    const std::size_t recent = std::min(seconds_.size(), kFitSeconds);
    line_ = lowerLine(seconds_.end() - static_cast<std::ptrdiff_t>(recent), seconds_.end(), &believed);
}

// A drift is the line's slope when it moves the line by more than the stamps scatter over the
// stretch, and each half of the stretch shows it too (the end of a busy spell at the start of
// the stretch tilts the line over the whole, not over its latter half). A line as flat as the
// scatter is no drift; halves that disagree leave the drift as it was.
void SoundAligner::followDrift(double slope, std::deque<Second>::const_iterator first,
                               std::deque<Second>::const_iterator last)
{
    const double span = std::prev(last)->atUs - first->atUs;
    if (std::abs(slope) * span < kDriftEvidenceUs) {
        drift_ = 0;
        return;
    }
    const auto middle = first + (last - first) / 2;
    bool believed = false;
    const double early = lowerLine(first, middle, &believed).slope;
    const double late = lowerLine(middle, last, &believed).slope;
    if (early * slope > 0 && late * slope > 0 && std::abs(early - late) <= std::abs(slope) / 2)
        drift_ = slope;
}

double SoundAligner::lineAt(double atUs) const
{
    return line_.at(atUs);
}

void SoundAligner::write(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out)
{
    out.insert(out.end(), samples, samples + frames * format_.channels);
    framesOut_ += frames;
}

} // namespace capwindow
