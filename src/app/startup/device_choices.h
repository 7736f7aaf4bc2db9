#pragma once
// The camera and sound input named on the command line, found among those the program's own
// dialogs list (設定格式 for cameras, 設定壓縮 for sound inputs). A name that is not found is
// an error that lists what there is.
#include "capwindow/engine/device_hub.h"
#include "capwindow/sound/sound_choice.h"
#include "command_line.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace startup {

struct DeviceChoices {
    std::string cameraKey;                        // "" when none was named
    std::optional<capwindow::SoundChoice> sound;  // none: the device's own choice stands
};

struct ChoiceResult {
    DeviceChoices choices;
    QString error; // empty on success
};

// `cameras` as the format dialog offers them; `soundsFor(hasTone)` the sound choices of a
// device (with the test pattern's tone when it has one). A camera matches by its name or its
// key (the device path); a name two cameras share must be given by path. A sound input matches
// by its description or the server's name for it.
ChoiceResult findDeviceChoices(const app::StartOptions& options, const std::vector<capwindow::DeviceEntry>& cameras,
                               const std::string& defaultCameraKey,
                               const std::function<std::vector<capwindow::SoundChoice>(bool hasTone)>& soundsFor);

} // namespace startup
