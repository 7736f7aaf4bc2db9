/*
 * Builds the setup a new window starts with, and derives usable values from any setup without
 * changing it.
 */
#include "capwindow/capture_defaults.h"

#include "platform/virtual_keys.h"

#include <algorithm>

namespace capwindow {

capture::CAPTUREPARMS defaultCaptureSetup()
{
    capture::CAPTUREPARMS setup{};
    // 1,000,000 / 15 rounded up; usableFramePeriodUs repeats this number for a period of 0, so the
    // two change together.
    setup.dwRequestMicroSecPerFrame = 66667; // 15 frames per second
    setup.fMakeUserHitOKToCapture = 0;
    setup.wPercentDropForError = 10;
    setup.fYield = 1;                        // recordings run off the UI thread
    setup.dwIndexSize = 34952;
    setup.wChunkGranularity = 0;
    setup.fUsingDOSMemory = 0;
    // Feeds both the device buffers and the recorder's queue; 10 lies within the limits of each.
    setup.wNumVideoRequested = 10;
    setup.fCaptureAudio = 0;                 // 1 once a device with a sound is connected
    setup.wNumAudioRequested = 0;
    setup.vKeyAbort = platform::vk::Escape;
    setup.fAbortLeftMouse = 0;
    setup.fAbortRightMouse = 0;
    setup.fLimitEnabled = 0;
    setup.wTimeLimit = 0;
    setup.fMCIControl = 0;
    setup.fStepMCIDevice = 0;
    setup.dwMCIStartTime = 0;
    setup.dwMCIStopTime = 0;
    setup.fStepCaptureAt2x = 0;
    setup.wStepCaptureAverageFrames = 3;
    setup.dwAudioBufferSize = 0;
    setup.fDisableWriteCache = 0;
    setup.AVStreamMaster = 1;                // the picture keeps its time; sound follows it
    return setup;
}

std::uint32_t usableFramePeriodUs(const capture::CAPTUREPARMS& setup)
{
    // Tested before the clamp, which would turn 0 into 1000 µs, or 1000 frames per second.
    if (setup.dwRequestMicroSecPerFrame == 0)
        return 66667;
    return std::clamp<std::uint32_t>(setup.dwRequestMicroSecPerFrame, 1000, 60'000'000);
}

int usableDeviceBuffers(const capture::CAPTUREPARMS& setup)
{
    // Clamped while still unsigned, so a huge value ends as 32 and cannot turn negative in the
    // cast. A request of 500 gives 32 buffers here but 500 frames in usableQueueFrames.
    return int(std::clamp<std::uint32_t>(setup.wNumVideoRequested, 2, 32));
}

std::uint32_t usableQueueFrames(const capture::CAPTUREPARMS& setup)
{
    return std::clamp<std::uint32_t>(setup.wNumVideoRequested, 2, 1000);
}

} // namespace capwindow
