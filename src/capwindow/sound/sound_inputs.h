#pragma once
// The sound server's inputs (sources that capture; the monitors of outputs are left out), and
// which one goes with a camera: the input on the camera's own bus path (a USB camera's
// microphone), else the server's default.
#include <string>
#include <vector>

namespace capwindow {

struct SoundInput {
    std::string name;        // the server's name for it, to record from
    std::string description; // for people
    std::string busPath;     // device.bus_path, e.g. "pci-0000:00:14.0-usb-0:2:1.0"; may be empty
    bool isDefault = false;
};

// Asks the server; empty with *error when there is none.
std::vector<SoundInput> listSoundInputs(std::string* error);

// The input to pair with a camera on `cameraBusPath` (may be empty): the one on the same USB
// device, else the default, else the first. Null when there are none.
const SoundInput* inputForCamera(const std::vector<SoundInput>& inputs, const std::string& cameraBusPath);

} // namespace capwindow
