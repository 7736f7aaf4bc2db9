#pragma once
// Sound from an input of the desktop's sound server, through libpulse's asynchronous API.
// Each block is stamped from the stream's timing info: the capture time of its first sample
// is the moment it is read less the stream's measured latency (interpolated between the
// server's timing updates), which tells how long that sample waited in the source and the
// buffers on the way.
//
// That latency is wrong by up to a few hundred milliseconds as a stream starts: it is
// interpolated from the timing taken as the stream connected, before any sample flowed, until
// the server's first update and a little longer. So the first blocks are held back until the
// stamps can be trusted (StartStamps), then stamped by their sample count from there.
#include "capwindow/sound/pulse_connection.h"
#include "capwindow/sound/start_stamps.h"
#include "capwindow/sound/sound_source.h"

#include <pulse/stream.h>

#include <memory>
#include <vector>

namespace capwindow {

class PulseSoundSource : public SoundSource {
public:
    // `input` is a server's input name; empty for the server's default.
    PulseSoundSource(std::string input, SoundFormat format);
    ~PulseSoundSource() override;

    SoundFormat format() const override { return format_; }
    bool start(SoundSink sink, std::string* error) override;
    void stop() override;

private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    void readAvailable();
    void deliver(const std::uint8_t* data, std::size_t bytes, std::int64_t timestampUs);
    void send(std::uint64_t firstFrame, std::int64_t timestampUs, const std::vector<std::int16_t>& samples);
    bool timingHasData() const;
    void askForTimingWhileStarting();
    void reportLost(const std::string& reason);

    std::string input_;
    SoundFormat format_;
    SoundSink sink_;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    pa_operation* timingRequest_ = nullptr;
    std::uint64_t delivered_ = 0;           // sample frames so far
    std::vector<std::uint8_t> partial_;     // a part frame left over from the last fragment
    std::vector<std::int16_t> block_;
    struct Held {
        std::uint64_t firstFrame;
        std::int64_t timestampUs; // as read
        std::vector<std::int16_t> samples;
    };
    std::vector<Held> held_; // read before the stamps could be trusted
    StartStamps stamps_{48000};
    bool running_ = false; // started; a stream ending now is a lost input
    bool lost_ = false;
};

} // namespace capwindow
