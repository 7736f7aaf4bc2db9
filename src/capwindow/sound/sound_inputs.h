#pragma once
// The sound server's inputs (sources that capture; the monitors of outputs are left out), and
// which one goes with a camera: the input on the camera's own bus path (a USB camera's
// microphone), else the server's default.
#include "capwindow/media/background_listing.h"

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

// The process's listing of the inputs, off the caller's thread.
BackgroundListing<std::vector<SoundInput>>& soundInputListing();
// How long the window waits for a listing before it goes on with the last list.
inline constexpr std::chrono::milliseconds kSoundListingWait{250};

// The input to pair with a camera on `cameraBusPath` (may be empty): the one on the same USB
// device, else the default, else the first. Null when there are none.
const SoundInput* inputForCamera(const std::vector<SoundInput>& inputs, const std::string& cameraBusPath);

} // namespace capwindow
