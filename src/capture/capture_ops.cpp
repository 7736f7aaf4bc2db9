/*
 * Turns typed calls into window messages. Each wrapper picks a message number, puts its small
 * argument or the record's size in wParam and its pointer in lParam, and sends them through one
 * local helper. Nothing is kept between calls: the state that later messages build on, such as the
 * file name or setup, lives in the window.
 */
#include "capture/capture_ops.h"

#include "capture/capture_messages.h"
#include "platform/handle_table.h"
#include "platform/window_class.h"

#include <QString>

namespace capture {
namespace {

// The address itself travels as an integer, so it has meaning only within this process. The cast
// also drops const: for the get operations the window writes through this pointer.
LRESULT send(HWND window, UINT msg, platform::WPARAM wParam = 0, const void* pointer = nullptr)
{
    return platform::sendMessage(window, msg, wParam, reinterpret_cast<platform::LPARAM>(pointer));
}

} // namespace

HWND capCreateCaptureWindowA(const char* windowName, std::uint32_t style, int x, int y, int width,
                             int height, HWND parent, int id)
{
    // The name is decoded as UTF-8; a null name becomes an empty QString.
    return platform::createWindow(kCaptureWindowClass, QString::fromUtf8(windowName), style, x, y,
                                  width, height, parent, id);
}

LRESULT capDriverConnect(HWND window, std::uint16_t driverIndex)
{
    return send(window, WM_CAP_DRIVER_CONNECT, driverIndex);
}

LRESULT capDriverDisconnect(HWND window) { return send(window, WM_CAP_DRIVER_DISCONNECT); }

LRESULT capFileSetCaptureFile(HWND window, const char* fileName)
{
    return send(window, WM_CAP_FILE_SET_CAPTURE_FILEA, 0, fileName);
}

LRESULT capFileSetCaptureFileReplacing(HWND window, const char* fileName)
{
    // Differs from capFileSetCaptureFile only in wParam, so the caller states the user's consent
    // with each name it sets.
    return send(window, WM_CAP_FILE_SET_CAPTURE_FILEA, kCapFileMayReplace, fileName);
}

LRESULT capFileGetCaptureFile(HWND window, char* name, std::uint16_t size)
{
    // The size is 16 bits wide: a buffer length of 65536 would arrive as 0, so 65535 is the
    // largest that can be passed.
    return send(window, WM_CAP_FILE_GET_CAPTURE_FILEA, size, name);
}

LRESULT capSetCallbackOnError(HWND window, CapCallback callback)
{
    return send(window, WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<const void*>(callback));
}

LRESULT capSetCallbackOnStatus(HWND window, CapCallback callback)
{
    return send(window, WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<const void*>(callback));
}

LRESULT capDlgVideoFormat(HWND window) { return send(window, WM_CAP_DLG_VIDEOFORMAT); }
LRESULT capDlgVideoSource(HWND window) { return send(window, WM_CAP_DLG_VIDEOSOURCE); }
LRESULT capDlgVideoCompression(HWND window) { return send(window, WM_CAP_DLG_VIDEOCOMPRESSION); }

LRESULT capPreview(HWND window, std::uint16_t on) { return send(window, WM_CAP_SET_PREVIEW, on); }

LRESULT capPreviewRate(HWND window, std::uint16_t intervalMs)
{
    return send(window, WM_CAP_SET_PREVIEWRATE, intervalMs);
}

LRESULT capGetStatus(HWND window, CAPSTATUS* status, std::uint16_t size)
{
    // With kCapStatusExSize (84) the pointer must be the status member at the start of a
    // CAPSTATUSEX, because 8 bytes beyond the 76 of CAPSTATUS are filled too.
    return send(window, WM_CAP_GET_STATUS, size, status);
}

LRESULT capCaptureSequence(HWND window) { return send(window, WM_CAP_SEQUENCE); }
LRESULT capCaptureStop(HWND window) { return send(window, WM_CAP_STOP); }

LRESULT capCaptureGetSetup(HWND window, CAPTUREPARMS* setup, std::uint16_t size)
{
    return send(window, WM_CAP_GET_SEQUENCE_SETUP, size, setup);
}

LRESULT capCaptureSetSetup(HWND window, const CAPTUREPARMS* setup, std::uint16_t size)
{
    // The record goes over whole, so a caller that changes one field fills it with
    // capCaptureGetSetup first.
    return send(window, WM_CAP_SET_SEQUENCE_SETUP, size, setup);
}

LRESULT capSetSegmentMark(HWND window, const CAPSEGMENTMARK* mark)
{
    // A null mark sends size 0 with pointer 0; otherwise the size is 24.
    return send(window, WM_CAP_SET_SEGMENT_MARK, mark ? sizeof(CAPSEGMENTMARK) : 0, mark);
}

} // namespace capture
