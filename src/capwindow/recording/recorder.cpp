/*
 * Prepares a recording: refuses a frame period of 0, makes the encoders, then hands them with the
 * stream description to a RecorderImpl, which does the recording. A failure before that point
 * returns null with nothing of the recording started.
 */
#include "capwindow/recording/recorder.h"

#include "capwindow/recording/recorder_impl.h"

#include <algorithm>
#include <thread>

namespace capwindow {

const char* stopReasonName(StopReason reason)
{
    switch (reason) {
    case StopReason::Requested: return "requested";
    case StopReason::AbortKey: return "abort key";
    case StopReason::AbortMouse: return "abort mouse button";
    case StopReason::TimeLimit: return "time limit";
    case StopReason::DiskFull: return "disk full";
    case StopReason::FileSizeLimit: return "file-size limit";
    case StopReason::WriteError: return "write error";
    case StopReason::DeviceLost: return "device lost";
    case StopReason::Destroyed: return "capture window destroyed";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new reason lacks a name.
    return "?";
}

std::optional<std::uint64_t> timeLimitSlots(const RecorderConfig& config)
{
    // Tests whether a limit is present, not its value: 0 seconds still counts as a limit.
    if (!config.timeLimitSeconds)
        return std::nullopt;
    return slotsForTimeLimit(*config.timeLimitSeconds, config.microSecPerFrame);
}

std::unique_ptr<Recorder> Recorder::start(const RecorderConfig& config, FinishedCallback onFinished,
                                          Error* error)
{
    Error why;
    // From here on error is never null, so the code below can write through it unchecked.
    if (!error)
        error = &why;
    if (config.microSecPerFrame == 0) {
        *error = {.text = "frame period of 0"};
        return nullptr;
    }
    EncoderSetup setup;
    auto first = createEncoder(config.compression, config.input, config.microSecPerFrame, &setup, error);
    if (!first)
        return nullptr;
    std::vector<std::unique_ptr<Encoder>> encoders;
    encoders.push_back(std::move(first));
    // hardware_concurrency() may return 0 when unknown, which the clamp makes 1; 8 cores give 2,
    // so one encoder joins the first.
    if (setup.frameParallel) {
        // Independent frames: one encoder per core, results stored in order.
        const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
        for (unsigned i = 1; i < cores; ++i) {
            // Filled for the call and then discarded: the recorder gets the first encoder's
            // stream.
            EncoderSetup more;
            auto encoder = createEncoder(config.compression, config.input, config.microSecPerFrame, &more, error);
            if (!encoder)
                return nullptr;
            encoders.push_back(std::move(encoder));
        }
    }
    return std::make_unique<RecorderImpl>(config, std::move(onFinished), setup.stream, std::move(encoders));
}

} // namespace capwindow
