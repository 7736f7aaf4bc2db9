#include "capwindow/sound/pulse_sound_source.h"

#include <pulse/error.h>

#include "capwindow/media/frame.h"
#include "capwindow/sound/sample_time.h"

#include <chrono>
#include <cstring>

namespace capwindow {
namespace {

constexpr std::uint32_t kFragmentMs = 20; // what the server hands over at a time

} // namespace

PulseSoundSource::PulseSoundSource(std::string input, SoundFormat format) : input_(std::move(input)), format_(format) {}

PulseSoundSource::~PulseSoundSource()
{
    stop();
}

bool PulseSoundSource::start(SoundSink sink, std::string* error)
{
    stop();
    sink_ = std::move(sink);
    delivered_ = 0;
    partial_.clear();
    held_.clear();
    stamps_ = StartStamps(format_.sampleRate);
    lost_ = false;
    auto connection = std::make_unique<PulseConnection>();
    if (!connection->connect("影像錄影程式", error))
        return false;
    PulseConnection::Lock lock(*connection);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, format_.sampleRate, static_cast<std::uint8_t>(format_.channels)};
    if (!pa_sample_spec_valid(&spec)) {
        if (error)
            *error = "the sound format is not valid";
        return false;
    }
    stream_ = pa_stream_new(connection->context(), "錄影", &spec, nullptr);
    if (!stream_) {
        if (error)
            *error = "cannot make a sound stream: " + connection->lastError();
        return false;
    }
    connection_ = std::move(connection);
    pa_stream_set_state_callback(stream_, &PulseSoundSource::onState, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr); // -1: the server's choice
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000ull, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, input_.empty() ? nullptr : input_.c_str(), &attr, flags) < 0) {
        if (error)
            *error = "cannot record from \"" + input_ + "\": " + connection_->lastError();
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return false;
    }
    connection_->expectAnswer();
    for (bool answered = true;; answered = connection_->wait()) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state) || !answered) {
            if (error)
                *error = "cannot record from \"" + input_ + "\": " +
                         (answered ? connection_->lastError() : PulseConnection::kNoAnswer);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(state))
                pa_stream_disconnect(stream_); // still on its way when the server stopped answering
            pa_stream_unref(stream_);
            stream_ = nullptr;
            return false;
        }
    }
    // Reads start only now: a block before READY would race with the caller's setup.
    pa_stream_set_read_callback(stream_, &PulseSoundSource::onRead, this);
    running_ = true;
    return true;
}

void PulseSoundSource::stop()
{
    if (!connection_)
        return;
    {
        PulseConnection::Lock lock(*connection_);
        if (timingRequest_) {
            pa_operation_cancel(timingRequest_);
            pa_operation_unref(timingRequest_);
            timingRequest_ = nullptr;
        }
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    connection_.reset(); // stops the loop thread: no callback runs after this
    running_ = false;
    sink_ = {};
}

void PulseSoundSource::onState(pa_stream* stream, void* self)
{
    auto* source = static_cast<PulseSoundSource*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state) && source->running_)
        source->reportLost(state == PA_STREAM_FAILED ? source->connection_->lastError() : "the input went away");
    source->connection_->signal();
}

void PulseSoundSource::onRead(pa_stream*, std::size_t, void* self)
{
    static_cast<PulseSoundSource*>(self)->readAvailable();
}

void PulseSoundSource::readAvailable()
{
    askForTimingWhileStarting();
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0) {
            reportLost(connection_->lastError());
            return;
        }
        if (bytes == 0)
            return; // nothing buffered after all
        // Capture time of the fragment's first sample: now, less how long it has waited. (A
        // negative reading is the interpolation overshooting: the sample was not captured
        // after it was read.)
        std::int64_t timestamp = steadyNowUs();
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &latency, &negative) == 0 && !negative)
            timestamp -= static_cast<std::int64_t>(latency);
        if (data) {
            deliver(static_cast<const std::uint8_t*>(data), bytes, timestamp);
        } else {
            // A hole in the server's buffer: silence keeps the count of samples in step.
            const std::vector<std::uint8_t> silence(bytes, 0);
            deliver(silence.data(), silence.size(), timestamp);
        }
        pa_stream_drop(stream_);
    }
}

void PulseSoundSource::deliver(const std::uint8_t* data, std::size_t bytes, std::int64_t timestampUs)
{
    const std::size_t frameBytes = format_.bytesPerFrame();
    // A part frame left from the last fragment was captured a frame's time earlier.
    const std::int64_t earlier = partial_.empty() ? 0 : sampleStartUs(1, format_.sampleRate);
    std::vector<std::uint8_t> joined;
    if (!partial_.empty()) {
        joined = partial_;
        joined.insert(joined.end(), data, data + bytes);
        data = joined.data();
        bytes = joined.size();
        partial_.clear();
    }
    const std::size_t frames = bytes / frameBytes;
    partial_.assign(data + frames * frameBytes, data + bytes);
    if (frames == 0)
        return;
    const std::uint64_t firstFrame = delivered_;
    const std::int64_t stamp = timestampUs - earlier;
    delivered_ += frames;
    block_.resize(frames * format_.channels);
    std::memcpy(block_.data(), data, frames * frameBytes);
    stamps_.add(firstFrame, stamp, timingHasData());
    if (!stamps_.trusted()) {
        held_.push_back({firstFrame, stamp, block_});
        return;
    }
    // The blocks held while the stamps were not yet to be trusted are placed by the count of
    // their samples from the first trusted stamp.
    for (const Held& h : held_)
        send(h.firstFrame, stamps_.stampOf(h.firstFrame), h.samples);
    held_.clear();
    send(firstFrame, stamp, block_);
}

void PulseSoundSource::send(std::uint64_t firstFrame, std::int64_t timestampUs, const std::vector<std::int16_t>& samples)
{
    SoundBlock block;
    block.samples = samples.data();
    block.frames = samples.size() / format_.channels;
    block.firstFrame = firstFrame;
    block.timestampUs = timestampUs;
    if (sink_.sound)
        sink_.sound(block);
}

// The automatic timing updates come up to a second apart at first: while the stamps are not yet
// trusted and no timing with samples in it has come, one is asked for as each fragment is read
// (one request at a time).
void PulseSoundSource::askForTimingWhileStarting()
{
    if (timingRequest_) {
        if (pa_operation_get_state(timingRequest_) == PA_OPERATION_RUNNING)
            return;
        pa_operation_unref(timingRequest_);
        timingRequest_ = nullptr;
    }
    if (stamps_.trusted() || timingHasData())
        return;
    timingRequest_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
}

// The server's timing info has been brought up to date since samples began to flow (the first
// one, taken as the stream connected, knows of none).
bool PulseSoundSource::timingHasData() const
{
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    return info && !info->write_index_corrupt && info->write_index > 0;
}

void PulseSoundSource::reportLost(const std::string& reason)
{
    if (lost_)
        return;
    lost_ = true;
    // Sound held while its stamps were settling is still sound: handed over as it was stamped.
    for (const Held& h : held_)
        send(h.firstFrame, h.timestampUs, h.samples);
    held_.clear();
    if (sink_.lost)
        sink_.lost(reason);
}

} // namespace capwindow
