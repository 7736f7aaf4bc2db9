#pragma once
// The capture window's message numbers.
#include "platform/win_types.h"

namespace capture {

using platform::UINT;

constexpr UINT WM_USER = 0x400;
constexpr UINT WM_CAP_START = WM_USER;
constexpr UINT WM_CAP_SET_CALLBACK_ERRORA = WM_CAP_START + 2;
constexpr UINT WM_CAP_SET_CALLBACK_STATUSA = WM_CAP_START + 3;
constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILEA = WM_CAP_START + 20;
constexpr UINT WM_CAP_FILE_GET_CAPTURE_FILEA = WM_CAP_START + 21;
constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
constexpr UINT WM_CAP_DLG_VIDEOCOMPRESSION = WM_CAP_START + 46;
constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
constexpr UINT WM_CAP_GET_STATUS = WM_CAP_START + 54;
constexpr UINT WM_CAP_SEQUENCE = WM_CAP_START + 62;
constexpr UINT WM_CAP_SET_SEQUENCE_SETUP = WM_CAP_START + 64;
constexpr UINT WM_CAP_GET_SEQUENCE_SETUP = WM_CAP_START + 65;
constexpr UINT WM_CAP_STOP = WM_CAP_START + 68;
// This program's own: the mark the next recording carries in its header (a monitoring
// segment's folder token and order, capture/segment_mark.h). wParam: sizeof(CAPSEGMENTMARK),
// lParam: the record, or 0 for none. It holds for the next recording only, and a capture file
// name set after it drops it: it is sent after the name it is for.
constexpr UINT WM_CAP_SET_SEGMENT_MARK = WM_CAP_START + 300;

static_assert(WM_CAP_DRIVER_CONNECT == 1034 && WM_CAP_DRIVER_DISCONNECT == 1035);
static_assert(WM_CAP_FILE_SET_CAPTURE_FILEA == 1044 && WM_CAP_DLG_VIDEOFORMAT == 1065);
static_assert(WM_CAP_DLG_VIDEOSOURCE == 1066 && WM_CAP_DLG_VIDEOCOMPRESSION == 1070);
static_assert(WM_CAP_SET_PREVIEW == 1074 && WM_CAP_SET_PREVIEWRATE == 1076);
static_assert(WM_CAP_GET_STATUS == 1078 && WM_CAP_SEQUENCE == 1086);
static_assert(WM_CAP_SET_SEQUENCE_SETUP == 1088 && WM_CAP_GET_SEQUENCE_SETUP == 1089);
static_assert(WM_CAP_STOP == 1092);

static_assert(WM_CAP_SET_CALLBACK_ERRORA == 1026 && WM_CAP_SET_CALLBACK_STATUSA == 1027);

// The capture window's reports to the program, through the functions set with the two
// callback messages: (window, id, text in UTF-8). Called on the user-interface thread.
using CapCallback = platform::LRESULT (*)(platform::HWND window, int id, const char* text);

// Error ids. 0 clears: the last error no longer holds.
constexpr int kCapErrorNone = 0;
constexpr int kCapErrorFileRefused = 1;         // a capture file name was refused
constexpr int kCapErrorRecordingNotStarted = 2; // no file could be made, or no picture to record
// Status ids.
constexpr int kCapStatusRecordingStarted = 1; // the file has its name (with its first frame); text: that name
constexpr int kCapStatusRecordingSaved = 2;   // a recording ended as asked; text: the file it went to
// A recording that ended by itself: one id per reason, text: the file it went to.
constexpr int kCapStatusEndedAtTimeLimit = 3;  // its time limit ran out
constexpr int kCapStatusEndedDiskLow = 4;      // the disk fell below the reserve
constexpr int kCapStatusEndedWriteError = 5;   // a write failed
constexpr int kCapStatusEndedDeviceLost = 6;   // the camera went away
constexpr int kCapStatusEndedFileSizeLimit = 7; // the file reached the largest size it may have there
// Something a recording depends on stopped answering (a write not returned for 2 s, sound or
// frames that stopped coming), and later came back; text: what, in the program's language
// (the end's text with how long it lasted). Each stall is reported once each way.
constexpr int kCapStatusStallStarted = 8;
constexpr int kCapStatusStallEnded = 9;

// wParam of WM_CAP_FILE_SET_CAPTURE_FILEA: the user agreed to replace an existing file at
// this name, for the next recording only. 0: an existing file is never replaced.
constexpr platform::WPARAM kCapFileMayReplace = 1;

// The window class that capCreateCaptureWindowA asks the window-class registry for.
constexpr const char* kCaptureWindowClass = "ClsCapWin";

} // namespace capture
