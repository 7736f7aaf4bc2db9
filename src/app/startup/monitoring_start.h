#pragma once
// Monitoring started from the command line, through the main window's own commands as a
// person would use them: the camera chosen, 開啟設備, the sound answered in 設定壓縮, then
// 開始監視 with the folder and length given. Without a window (--headless) the same window
// runs unseen on Qt's offscreen platform, and no dialog or question can open.
#include "command_line.h"
#include "device_choices.h"

#include <memory>

class TForm1;

namespace startup {

// Answers the capture window's dialogs in place of a person where the command line has said
// what to choose; otherwise (in the window) the real dialog opens.
struct ScriptedAnswers {
    std::optional<capwindow::SoundChoice> sound; // the next 設定壓縮, once
    bool headless = false;                       // no dialog at all; recordings start unasked
};

// Registers the capture window class with the program's services, its dialogs routed
// through `answers`.
void registerCaptureWindowClassFor(std::shared_ptr<ScriptedAnswers> answers);

// Opens the device and starts monitoring. False (and logged) when the device could not be
// opened: the window then stays as it is; a program without one ends.
bool startMonitoring(TForm1& form, const app::StartOptions& options, const DeviceChoices& choices,
                     ScriptedAnswers& answers);

} // namespace startup
