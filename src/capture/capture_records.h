#pragma once
// The two records exchanged with the capture window, laid out byte for byte as the
// capture window and its callers expect them (sizes 96 and 76).
#include <cstddef>
#include <cstdint>

namespace capture {

struct CAPTUREPARMS {
    std::uint32_t dwRequestMicroSecPerFrame;
    std::uint32_t fMakeUserHitOKToCapture;
    std::uint32_t wPercentDropForError;
    std::uint32_t fYield;
    std::uint32_t dwIndexSize;
    std::uint32_t wChunkGranularity;
    std::uint32_t fUsingDOSMemory;
    std::uint32_t wNumVideoRequested;
    std::uint32_t fCaptureAudio;
    std::uint32_t wNumAudioRequested;
    std::uint32_t vKeyAbort;
    std::uint32_t fAbortLeftMouse;
    std::uint32_t fAbortRightMouse;
    std::uint32_t fLimitEnabled;
    std::uint32_t wTimeLimit;
    std::uint32_t fMCIControl;
    std::uint32_t fStepMCIDevice;
    std::uint32_t dwMCIStartTime;
    std::uint32_t dwMCIStopTime;
    std::uint32_t fStepCaptureAt2x;
    std::uint32_t wStepCaptureAverageFrames;
    std::uint32_t dwAudioBufferSize;
    std::uint32_t fDisableWriteCache;
    std::uint32_t AVStreamMaster;
};

struct POINT32 {
    std::int32_t x;
    std::int32_t y;
};

struct CAPSTATUS {
    std::uint32_t uiImageWidth;
    std::uint32_t uiImageHeight;
    std::uint32_t fLiveWindow;
    std::uint32_t fOverlayWindow;
    std::uint32_t fScale;
    POINT32 ptScroll;
    std::uint32_t fUsingDefaultPalette;
    std::uint32_t fAudioHardware;
    std::uint32_t fCapFileExists;
    std::uint32_t dwCurrentVideoFrame;
    std::uint32_t dwCurrentVideoFramesDropped;
    std::uint32_t dwCurrentWaveSamples;
    std::uint32_t dwCurrentTimeElapsedMS;
    std::uint32_t hPalCurrent;
    std::uint32_t fCapturingNow;
    std::uint32_t dwReturn;
    std::uint32_t wNumVideoAllocated;
    std::uint32_t wNumAudioAllocated;
};

// The status record with what the program shows of a running recording beyond it; a
// capGetStatus with this size fills both parts, one with kCapStatusSize the first alone.
struct CAPSTATUSEX {
    CAPSTATUS status;
    std::uint32_t dwFileKiB; // the running (or last) recording's file so far, in KiB
    // What recordings at the current settings cost: file bytes per second of recording,
    // measured over the last minutes of recordings; 0 until a second has been recorded.
    std::uint32_t dwBytesPerSecond;
};

constexpr std::uint16_t kCaptureParmsSize = 96;
constexpr std::uint16_t kCapStatusSize = 76;
constexpr std::uint16_t kCapStatusExSize = 84;
static_assert(sizeof(CAPSTATUSEX) == kCapStatusExSize);

static_assert(sizeof(CAPTUREPARMS) == kCaptureParmsSize);
static_assert(offsetof(CAPTUREPARMS, dwRequestMicroSecPerFrame) == 0);
static_assert(offsetof(CAPTUREPARMS, fMakeUserHitOKToCapture) == 4);
static_assert(offsetof(CAPTUREPARMS, fYield) == 12);
static_assert(offsetof(CAPTUREPARMS, wNumVideoRequested) == 28);
static_assert(offsetof(CAPTUREPARMS, vKeyAbort) == 40);
static_assert(offsetof(CAPTUREPARMS, fAbortLeftMouse) == 44);
static_assert(offsetof(CAPTUREPARMS, fAbortRightMouse) == 48);
static_assert(offsetof(CAPTUREPARMS, fLimitEnabled) == 52);
static_assert(offsetof(CAPTUREPARMS, wTimeLimit) == 56);
static_assert(offsetof(CAPTUREPARMS, fStepCaptureAt2x) == 76);

static_assert(sizeof(CAPSTATUS) == kCapStatusSize);
static_assert(offsetof(CAPSTATUS, uiImageWidth) == 0);
static_assert(offsetof(CAPSTATUS, uiImageHeight) == 4);
static_assert(offsetof(CAPSTATUS, fLiveWindow) == 8);
static_assert(offsetof(CAPSTATUS, dwCurrentVideoFrame) == 40);
static_assert(offsetof(CAPSTATUS, dwCurrentVideoFramesDropped) == 44);
static_assert(offsetof(CAPSTATUS, dwCurrentTimeElapsedMS) == 52);
static_assert(offsetof(CAPSTATUS, fCapturingNow) == 60);

} // namespace capture
