#pragma once
// The program's only contact with the capture window: its creation, and one operation per
// message. Each operation sends exactly one message and returns the result unchanged; none
// tests its handle first (a message to handle 0 reaches no window and yields 0).
#include "capture/capture_messages.h"
#include "capture/capture_records.h"
#include "capture/segment_mark.h"
#include "platform/win_types.h"

#include <cstdint>

namespace capture {

using platform::HWND;
using platform::LRESULT;

HWND capCreateCaptureWindowA(const char* windowName, std::uint32_t style, int x, int y, int width,
                             int height, HWND parent, int id);

LRESULT capDriverConnect(HWND window, std::uint16_t driverIndex);
LRESULT capDriverDisconnect(HWND window);
LRESULT capFileSetCaptureFile(HWND window, const char* fileName);
// The same name, which the user agreed may replace an existing file at the next recording.
LRESULT capFileSetCaptureFileReplacing(HWND window, const char* fileName);
// Copies the capture file name, NUL-terminated, into `name` (`size` bytes); 0 when it does
// not fit whole.
LRESULT capFileGetCaptureFile(HWND window, char* name, std::uint16_t size);
LRESULT capSetCallbackOnError(HWND window, CapCallback callback);
LRESULT capSetCallbackOnStatus(HWND window, CapCallback callback);
LRESULT capDlgVideoFormat(HWND window);
LRESULT capDlgVideoSource(HWND window);
LRESULT capDlgVideoCompression(HWND window);
LRESULT capPreview(HWND window, std::uint16_t on);
LRESULT capPreviewRate(HWND window, std::uint16_t intervalMs);
LRESULT capGetStatus(HWND window, CAPSTATUS* status, std::uint16_t size);
LRESULT capCaptureSequence(HWND window);
LRESULT capCaptureStop(HWND window);
LRESULT capCaptureGetSetup(HWND window, CAPTUREPARMS* setup, std::uint16_t size);
LRESULT capCaptureSetSetup(HWND window, const CAPTUREPARMS* setup, std::uint16_t size);
// The mark the next recording carries (null: none). 1 when the window took it.
LRESULT capSetSegmentMark(HWND window, const CAPSEGMENTMARK* mark);

} // namespace capture
