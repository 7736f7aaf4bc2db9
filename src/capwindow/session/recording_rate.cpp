/*
 * Keeps sums of bytes and milliseconds over ended recordings and divides them on request.
 * starting() decides whether older sums still apply, so it comes before that recording's
 * finished(); bytesPerSecond() adds the running one without storing it.
 */
#include "capwindow/session/recording_rate.h"

namespace capwindow {

void RecordingRate::starting(const CompressionSettings& compression, const VideoFormat& input)
{
    // Which input the sound comes from costs nothing; whether there is sound, its rate and
    // channels do.
    const auto soundBytes = [](const SoundChoice& s) {
        return s.inUse() ? std::uint64_t(s.format.sampleRate) * s.format.channels : 0;
    };
    CompressionSettings picture = compression;
    // With the sound made equal, only its sample rate times channels can count as a change: 48000
    // mono equals 24000 stereo.
    picture.sound = compression_.sound;
    const bool same = known_ && picture == compression_ && input == input_ &&
                      soundBytes(compression.sound) == soundBytes(compression_.sound);
    if (!same) {
        done_.clear();
        doneBytes_ = doneMs_ = 0;
    }
    compression_ = compression;
    input_ = input;
    known_ = true;
}

void RecordingRate::finished(const RecorderStats& stats)
{
    if (stats.elapsedMs == 0 || stats.fileBytes == 0)
        return;
    done_.push_back({stats.fileBytes, stats.elapsedMs});
    doneBytes_ += stats.fileBytes;
    doneMs_ += stats.elapsedMs;
    // The oldest goes only while the rest still cover ten minutes: 6, 5 and 5 minutes lose the 6.
    while (done_.size() > 1 && doneMs_ - done_.front().ms >= kWindowMs) {
        doneBytes_ -= done_.front().bytes;
        doneMs_ -= done_.front().ms;
        done_.pop_front();
    }
}

std::uint32_t RecordingRate::bytesPerSecond(const RecorderStats& running) const
{
    std::uint64_t bytes = doneBytes_, ms = doneMs_;
    // An ended recording is already in the sums and would count twice.
    if (running.running) {
        bytes += running.fileBytes;
        ms += running.elapsedMs;
    }
    if (ms < 1000)
        return 0;
    const std::uint64_t rate = bytes * 1000 / ms;
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(rate);
}

} // namespace capwindow
