#include "capwindow/sound/sound_aligner.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>

namespace capwindow {
namespace {

constexpr double kSmoothing = 0.01;     // per block: about a second's memory at 10 ms blocks
constexpr double kJumpUs = 50'000;      // a step this large is real, not jitter
constexpr double kMaxStretch = 0.01;    // at most 1% faster or slower

} // namespace

SoundAligner::SoundAligner(SoundFormat format) : format_(format)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, format_.channels);
    const int rate = static_cast<int>(format_.sampleRate);
    if (swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, rate, &layout, AV_SAMPLE_FMT_S16, rate, 0, nullptr) < 0)
        swr_ = nullptr;
    av_channel_layout_uninit(&layout);
    if (!swr_)
        return;
    // Timestamp compensation: differences over 1 ms are worked off by resampling within a
    // second; over 50 ms by inserting silence or dropping samples.
    av_opt_set_double(swr_, "min_comp", 0.001, 0);
    av_opt_set_double(swr_, "comp_duration", 1.0, 0);
    av_opt_set_double(swr_, "max_soft_comp", kMaxStretch, 0);
    av_opt_set_double(swr_, "min_hard_comp", kJumpUs / 1e6, 0);
    if (swr_init(swr_) < 0)
        swr_free(&swr_);
}

SoundAligner::~SoundAligner()
{
    swr_free(&swr_);
}

bool SoundAligner::push(const SoundBlock& block, std::vector<std::int16_t>& out)
{
    if (!swr_ || block.frames == 0)
        return swr_ != nullptr;
    const double rate = format_.sampleRate;
    if (!started_) {
        started_ = true;
        originUs_ = block.timestampUs;
        firstFrameIn_ = block.firstFrame;
    }
    // When the sample count says this block began, and how far its stamp is from that.
    const double countedUs = static_cast<double>(block.firstFrame - firstFrameIn_) * 1e6 / rate;
    const double offset = static_cast<double>(block.timestampUs - originUs_) - countedUs;
    if (std::abs(offset - offsetUs_) > kJumpUs)
        offsetUs_ = offset;
    else
        offsetUs_ += (offset - offsetUs_) * kSmoothing;
    // swr's timestamps count in 1 / (input rate * output rate) seconds.
    const double units = rate * rate / 1e6;
    swr_next_pts(swr_, std::llround((countedUs + offsetUs_) * units));

    const int room = swr_get_out_samples(swr_, static_cast<int>(block.frames));
    if (room < 0)
        return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(room) * format_.channels);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    const auto* src = reinterpret_cast<const std::uint8_t*>(block.samples);
    const int got = swr_convert(swr_, &dst, room, &src, static_cast<int>(block.frames));
    if (got < 0) {
        out.resize(at);
        return false;
    }
    out.resize(at + static_cast<std::size_t>(got) * format_.channels);
    framesOut_ += static_cast<std::uint64_t>(got);
    return true;
}

} // namespace capwindow
