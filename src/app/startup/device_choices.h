#pragma once
// The camera and sound input named on the command line, found among those the program's own
// dialogs list (設定格式 for cameras, 設定壓縮 for sound inputs). A name that is not found is
// an error that lists what there is.
#include "capwindow/engine/device_hub.h"
#include "capwindow/sound/sound_choice.h"
#include "command_line.h"

#include <QString>
#include <QStringList>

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
    QString error;       // empty on success
    QStringList listing; // what listFor found, one text a line
};

// One text per camera or sound input, exactly as --camera / --sound accept it: the name as
// the dialogs list it, or the device path of a camera whose name another shares (the input's
// own name for a second input described alike). What --list-cameras and --list-sounds print,
// and what an error lists.
QStringList cameraTexts(const std::vector<capwindow::DeviceEntry>& cameras);
QStringList soundTexts(const std::vector<capwindow::SoundChoice>& sounds);

// `cameras` as the format dialog offers them; `soundsFor(hasTone)` the sound choices of a
// device (with the test pattern's tone when it has one). A camera matches by its name or its
// key (the device path); a name two cameras share must be given by path. A sound input matches
// by its description or the server's name for it.
ChoiceResult findDeviceChoices(const app::StartOptions& options, const std::vector<capwindow::DeviceEntry>& cameras,
                               const std::string& defaultCameraKey,
                               const std::function<std::vector<capwindow::SoundChoice>(bool hasTone)>& soundsFor);

// The texts --list-cameras or --list-sounds prints (`options.listing`); the sounds are those
// of the camera --camera names, or of the default one.
ChoiceResult listFor(const app::StartOptions& options, const std::vector<capwindow::DeviceEntry>& cameras,
                     const std::string& defaultCameraKey,
                     const std::function<std::vector<capwindow::SoundChoice>(bool hasTone)>& soundsFor);

} // namespace startup
