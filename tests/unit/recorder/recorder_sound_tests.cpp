// A recording with sound: the test tone beside real-time frames. The file holds both streams
// of equal length, and its sound is the tone's samples exactly, from the first slot's start.
#include "support/recorder_test_support.h"

#include "support/tone_check.h"

using namespace capwindow;
using namespace mediaprobe;

TEST(RecorderSound, TheToneIsRecordedBesideThePictureOfEqualLength)
{
    using recordertest::kPeriod;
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
        const std::int64_t ts = t0 + static_cast<std::int64_t>(n) * kPeriod;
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
    EXPECT_TRUE(tonecheck::toneStart(samples, 2, tonecheck::sampleAt(t0, kRate), kRate))
        << "the tone from frame 0's stamp on, every sample once";
}
