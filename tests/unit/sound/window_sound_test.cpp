// A capture window's sound through a real sound server: the chosen input runs into one feed,
// an input that goes away leaves silence in its place and is tried again, and when the server
// is back the sound resumes in the same feed, in step with the clock. A server that does not
// answer never holds the window's thread.
#include "capwindow/media/frame.h"
#include "capwindow/sound/sound_inputs.h"
#include "capwindow/window_sound.h"
#include "support/private_sound_server.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace capwindow;
using testsupport::PrivateSoundServer;

namespace {

constexpr std::uint32_t kInputRate = 48000;

// Runs the event loop (the relay's posts and the retry timer) until the condition holds.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

SoundChoice rampInput()
{
    SoundChoice choice;
    choice.kind = SoundChoice::Kind::Input;
    choice.input = PrivateSoundServer::kInput;
    choice.description = "ramp";
    choice.format = {kInputRate, 1};
    return choice;
}

} // namespace

TEST(WindowSound, ALostInputBecomesSilenceAndTheSoundResumesWhenItIsBack)
{
    QObject window;
    auto relay = std::make_shared<UiRelay>(&window);
    auto server = std::make_unique<PrivateSoundServer>(kInputRate, 1);
    ASSERT_TRUE(server->running()) << server->problem();

    WindowSound sound(relay);
    sound.run(rampInput());
    const std::shared_ptr<SoundFeed> feed = sound.feed();
    ASSERT_TRUE(feed);
    server->writeRamp(kInputRate * 10);
    std::vector<std::int16_t> before;
    const std::int64_t start = steadyNowUs();
    const auto reader = feed->open(start);
    ASSERT_TRUE(spinUntil([&] {
        feed->take(reader, steadyNowUs() - 200'000, before, false);
        return before.size() >= kInputRate / 2;
    })) << "no sound from the input";
    EXPECT_GT(sound.takeLevel(), 0) << "the meter reads nothing";

    server->kill();
    ASSERT_TRUE(spinUntil([&] { return sound.takeLevel() < 0; })) << "the lost input was not noticed";
    // Sound for the time it is away: silence, so the picture's clock and the sound's stay one.
    std::vector<std::int16_t> gap;
    const std::int64_t lostAt = steadyNowUs();
    ASSERT_TRUE(spinUntil([&] { return steadyNowUs() > lostAt + 1'500'000; }));
    feed->take(reader, lostAt + 1'000'000, gap, true);
    EXPECT_GT(gap.size(), kInputRate / 2) << "no silence in the gap";

    // The server comes back (a new one, as after a restart): tried every second, the input
    // answers again and its sound comes into the same feed.
    server.reset();
    PrivateSoundServer back(kInputRate, 1);
    ASSERT_TRUE(back.running()) << back.problem();
    ASSERT_TRUE(spinUntil([&] { return sound.takeLevel() >= 0; })) << "the input was not tried again";
    EXPECT_EQ(sound.feed(), feed) << "the recordings' feed was replaced";
    back.writeRamp(kInputRate * 2);
    const std::int64_t backAt = steadyNowUs();
    std::vector<std::int16_t> after;
    ASSERT_TRUE(spinUntil([&] {
        // Taken as it comes, without silence for what is still on its way (a slow machine's
        // server hands the sound over late, and sound arriving after silence stood in for its
        // time would be dropped); the gap itself comes as silence from the aligner.
        std::vector<std::int16_t> taken;
        feed->take(reader, steadyNowUs() - 200'000, taken, false);
        for (const std::int16_t v : taken)
            if (v != 0)
                after.push_back(v);
        return after.size() >= kInputRate / 4;
    })) << "no sound after the input came back";
    // The ramp starts again on the new server; what came after it was back is that ramp, in
    // order, unbroken and unchanged (the server is on the steady clock: nothing to correct).
    for (std::size_t i = 1; i < after.size(); ++i)
        ASSERT_EQ(static_cast<std::int16_t>(after[i] - after[i - 1]), 1) << "sample " << i << ": " << after[i - 1] << " then " << after[i];
    EXPECT_LT(steadyNowUs() - backAt, 10'000'000);
    sound.stop();
}

// A sound server that is there but does not answer (stopped, as a hung one): starting its input
// and listing the inputs for the compression dialog do not hold the window's thread; once it
// answers again, the input starts by itself.
TEST(WindowSound, AServerThatDoesNotAnswerDoesNotHoldTheWindow)
{
    QObject window;
    auto relay = std::make_shared<UiRelay>(&window);
    PrivateSoundServer server(kInputRate, 1);
    ASSERT_TRUE(server.running()) << server.problem();
    server.pause();

    WindowSound sound(relay);
    std::int64_t began = steadyNowUs();
    sound.run(rampInput());
    EXPECT_LT(steadyNowUs() - began, 200'000) << "starting the input held the caller";
    EXPECT_TRUE(sound.starting());
    began = steadyNowUs();
    EXPECT_FALSE(soundChoicesFor(false).empty());
    EXPECT_LT(steadyNowUs() - began, kSoundListingWait.count() * 1000 + 200'000) << "listing held the caller";

    server.resume();
    ASSERT_TRUE(spinUntil([&] { return sound.takeLevel() >= 0; }, std::chrono::seconds(20)))
        << "the input did not start once the server answered";
    sound.stop();
}
