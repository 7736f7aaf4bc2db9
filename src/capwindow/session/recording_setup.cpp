#include "capwindow/session/recording_setup.h"

#include "capwindow/capture_defaults.h"

namespace capwindow {

RecorderConfig recorderConfigFor(const RecordingRequest& request, const VideoFormat& input,
                                 const CompressionSettings& compression, std::shared_ptr<SoundFeed> sound,
                                 std::size_t handOverRoom)
{
    const capture::CAPTUREPARMS& setup = request.setup;
    RecorderConfig config;
    config.path = request.path;
    config.replaceExisting = request.replaceExisting;
    config.segmentMark = request.segmentMark;
    config.input = input;
    config.microSecPerFrame = usableFramePeriodUs(setup);
    config.compression = compression;
    config.compression.codec = codecFor(compression, input.format);
    if (setup.fCaptureAudio)
        config.sound = std::move(sound); // null when the device has no sound
    // The frames carried over from the previous recording arrive at once: make room for
    // a full hand-over second of them.
    config.queueFrames = usableQueueFrames(setup) + std::uint32_t(handOverRoom);
    if (setup.fLimitEnabled && setup.wTimeLimit > 0) // a limit of 0 s is none
        config.timeLimitSeconds = setup.wTimeLimit;
    return config;
}

AbortSettings abortSettingsFor(const capture::CAPTUREPARMS& setup)
{
    return AbortSettings{setup.vKeyAbort, setup.fAbortLeftMouse != 0, setup.fAbortRightMouse != 0};
}

} // namespace capwindow
