#pragma once
// What every capture window of the main window is made with, and the texts the status
// line and the start command share.
#include "platform/win_types.h"

#include <QString>

#include <cstdint>

namespace app {

inline constexpr const char* kCaptureWindowName = "My Own Capture Window";
inline constexpr std::uint32_t kCaptureWindowStyle = platform::WS_CHILD | platform::WS_VISIBLE;
inline constexpr int kOpenWidth = 320;  // the first window is taller than the panel:
inline constexpr int kOpenHeight = 280; // its lowest rows lie below it and are not shown
inline constexpr std::uint16_t kDriverIndex = 0;
inline constexpr std::uint16_t kPreviewIntervalMs = 100;

inline QString noDeviceText() { return QStringLiteral("未連上裝置"); }
inline QString standbyText() { return QStringLiteral("待命中"); }
inline QString recordingText() { return QStringLiteral("錄影中"); }

} // namespace app
