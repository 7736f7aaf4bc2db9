// A recording with sound: the test tone beside real-time frames. The file holds both streams
// of equal length, and its sound is the tone's samples exactly, from the first slot's start,
// also when the first frame was stamped late.
#include "support/recorder_test_support.h"

#include "support/tone_check.h"

using namespace capwindow;
using namespace mediaprobe;

namespace {

// Records the tone beside 40 real-time frames stamped from t0 on, the first of them
// `firstFrameLateUs` late, and checks the file against frame 0's true time.
void recordToneBesideFrames(std::int64_t firstFrameLateUs)
{
    using recordertest::kPeriod;
    SCOPED_TRACE("first frame stamped " + std::to_string(firstFrameLateUs) + " us late");
    TempDir dir;
    const auto path = dir.file("sound.avi");
    constexpr std::uint32_t kRate = 48000;
    auto feed = std::make_shared<SoundFeed>(SoundFormat{kRate, 2});
    TestToneSource tone({kRate, 2});
    std::string error;
    ASSERT_TRUE(tone.start(feed->sink(), &error)) << error;
    auto config = recordertest::configFor(path, PixelFormat::BGR24, 64, 48, Codec::Uncompressed);
    config.sound = feed;
    Error why;
    auto recorder = Recorder::start(config, nullptr, &why);
    ASSERT_TRUE(recorder) << why.text;
    RecordingFeed frames;
    recordertest::attachFeed(frames, *recorder, config);
    const std::int64_t t0 = steadyNowUs() + 50'000;
    constexpr std::uint32_t kFrames = 40;
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        const std::int64_t due = t0 + static_cast<std::int64_t>(n) * kPeriod;
        const std::int64_t ts = n == 0 ? due + firstFrameLateUs : due;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(ts)));
        frames.push(recordertest::makeTestFrame(PixelFormat::BGR24, 64, 48, n, ts));
    }
    recorder->stop(StopReason::Requested);
    recorder->wait();
    const auto stats = recorder->stats();
    tone.stop();

    const auto video = probe(path);
    const auto audio = probeAudio(path);
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.codec, "pcm_s16le");
    EXPECT_EQ(audio.channels, 2);
    EXPECT_NEAR(audio.duration, video.duration, kPeriod / 1e6) << "sound and picture of equal length";
    std::string errors;
    const auto samples = decodeSamples(path, "", &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(stats.soundSamples, samples.size() / 2);
    ASSERT_FALSE(samples.empty());
    // The first sample is the one captured with frame 0: a player starts both together.
    EXPECT_TRUE(tonecheck::toneStart(samples, 2, firstSampleAtOrAfter(t0, kRate), kRate))
        << "the tone from frame 0's time on, every sample once";
}

} // namespace

TEST(RecorderSound, TheToneIsRecordedBesideThePictureOfEqualLength)
{
    recordToneBesideFrames(0);
}

// A first frame stamped late (its thread woke late) does not start the sound late: the frames
// on time after it set where slot 0 begins, and the sound starts there.
TEST(RecorderSound, AFirstFrameStampedLateDoesNotDelayTheSound)
{
    recordToneBesideFrames(recordertest::kPeriod / 2);
}
