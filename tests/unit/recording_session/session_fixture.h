#pragma once
// A recording session as a capture window holds it: a connection to a stub camera whose
// stream is kept while the session wants it, fake recorders, and the host's reports kept
// for the test. The camera's own frames go nowhere; the test gives the feed frames of its
// own (push), so every boundary is exact.
#include "support/event_loop_wait.h"
#include "support/fake_recorder.h"
#include "support/stub_driver.h"

#include "capture/capture_messages.h"
#include "capwindow/capture_defaults.h"
#include "capwindow/session/recording_session.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace teststub {

using namespace capwindow;

class RecordingSessionFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kPeriodUs = 100000; // 10 frames per second
    static constexpr int kKeepStreamMs = 300;           // the hand-over timer, short for tests

    struct NoFrames : FrameSink {
        void onFrame(const FramePtr&) override {}
        void onLost(const std::string&) override {}
    };

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        hub = std::make_shared<DeviceHub>([this] {
            return std::vector<DeviceSource>{{"stub", [this] { return std::make_unique<StubDriver>(counters); }}};
        });
        connection = hub->connect(0);
        ASSERT_TRUE(connection);
        SessionHost host;
        host.streamUseChanged = [this] {
            ++streamChanges;
            // As the window does with the device's stream.
            if (session->wantsStream() && !connection->usesStream() && deviceStarts)
                connection->addStreamUser(sink, StreamRequest{kPeriodUs, 4});
            else if (!session->wantsStream() && connection->usesStream())
                connection->removeStreamUser();
        };
        host.recorderReleased = [this] { ++releases; };
        host.error = [this](int id, const std::string& text) { errors.emplace_back(id, text); };
        host.status = [this](int id, const std::string& text) { statuses.emplace_back(id, text); };
        host.sound = [this] { return sound; };
        session = std::make_unique<RecordingSession>(
            feed, relay,
            [this](const RecorderConfig& config, Recorder::FinishedCallback finished,
                   Error* error) -> std::unique_ptr<Recorder> {
                if (recorderRefusal) {
                    *error = {.text = *recorderRefusal};
                    return nullptr;
                }
                recorders.push_back(std::make_shared<FakeRecorder>(config, std::move(finished)));
                return std::make_unique<SharedRecorder>(recorders.back());
            },
            std::move(host), kKeepStreamMs);
    }

    void TearDown() override
    {
        session.reset();
        connection.reset();
    }

    RecordingRequest request(const std::function<void(capture::CAPTUREPARMS&)>& change = {}) const
    {
        RecordingRequest r;
        r.path = temp.filePath(QStringLiteral("take.avi")).toStdString();
        r.setup = defaultCaptureSetup();
        r.setup.dwRequestMicroSecPerFrame = kPeriodUs;
        if (change)
            change(r.setup);
        return r;
    }

    bool start(const std::function<void(capture::CAPTUREPARMS&)>& change = {})
    {
        return session->start(*connection, request(change));
    }

    // A frame of the device's, numbered from 0, a period apart; stamped in the past, so that
    // no hand-over runs out on its timestamps while a test runs.
    void push(std::uint64_t sequence)
    {
        auto frame = std::make_shared<Frame>();
        frame->sequence = sequence;
        frame->timestampUs = startUs + std::int64_t(sequence) * kPeriodUs;
        feed.push(frame);
    }

    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return testsupport::waitInEventLoop(condition, timeoutMs);
    }
    bool waitUntilIdle() { return waitFor([this] { return session->idle(); }); }

    QTemporaryDir temp;
    std::shared_ptr<StubDriver::Counters> counters = std::make_shared<StubDriver::Counters>();
    std::shared_ptr<DeviceHub> hub;
    std::unique_ptr<DeviceConnection> connection;
    std::shared_ptr<NoFrames> sink = std::make_shared<NoFrames>();
    bool deviceStarts = true; // false: the device starts no stream

    QObject window; // the relay's thread and target, as the capture window is
    std::shared_ptr<UiRelay> relay = std::make_shared<UiRelay>(&window);
    RecordingFeed feed;
    std::int64_t startUs = steadyNowUs() - 10'000'000;

    std::optional<std::string> recorderRefusal; // the recorder will not start, for this reason
    std::vector<std::shared_ptr<FakeRecorder>> recorders;
    std::shared_ptr<SoundFeed> sound;
    int streamChanges = 0;
    int releases = 0;
    std::vector<std::pair<int, std::string>> errors;
    std::vector<std::pair<int, std::string>> statuses;

    std::unique_ptr<RecordingSession> session;
};

} // namespace teststub
