// The capture window's stall watch: what its recording depends on (the disk, the sound
// server, the camera), looked at four times a second on the UI thread, which never waits on
// any of them. Stalls go to the program as status reports (kCapStatusStallStarted / Ended),
// which says them in its status bar and log.
#include "capwindow/capture_defaults.h"
#include "capwindow/capture_window.h"

#include <algorithm>

namespace capwindow {

void CaptureWindow::watchStalls()
{
    const std::int64_t now = steadyNowUs();
    std::optional<std::int64_t> write, sound, camera;
    const RecorderStats stats = session_.stats();
    if (stats.running || stats.writeBusySinceUs != 0)
        write = stats.writeBusySinceUs != 0 ? stats.writeBusySinceUs : now;
    const bool streaming = connection_ && connection_->usesStream();
    if (streaming) {
        camera = lastFrameUs();
        const std::shared_ptr<SoundFeed> feed = sound_.feed();
        // A sound input that is gone, or has not begun, is said where that happens.
        if (feed)
            sound = feed->lastBlockUs().value_or(now);
    }
    const std::int64_t cameraStallUs = std::max<std::int64_t>(StallWatch::kStallUs, 5 * std::int64_t(usableFramePeriodUs(setup_)));
    for (const std::optional<StallChange>& change :
         {stalls_.observe(StallKind::Write, write, now), stalls_.observe(StallKind::Sound, sound, now),
          stalls_.observe(StallKind::Camera, camera, now, cameraStallUs)}) {
        if (!change)
            continue;
        reportStatus(change->started ? capture::kCapStatusStallStarted : capture::kCapStatusStallEnded,
                     stallText(*change));
    }
}

} // namespace capwindow
