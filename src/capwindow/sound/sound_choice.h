#pragma once
// Which sound goes with a device's pictures: none, an input of the sound server, or the test
// pattern's own tone; and at what rate and channel count it is recorded. Chosen in the
// compression dialog and kept with the device for the run, like the codec.
#include "capwindow/sound/sound_source.h"

#include <memory>
#include <string>
#include <vector>

namespace capwindow {

struct SoundChoice {
    enum class Kind : std::uint8_t {
        Automatic, // not chosen yet: the device's own sound, else its paired input, else none
        None,
        Input,
        TestTone,
    };
    Kind kind = Kind::Automatic;
    std::string input;       // the server's name of the input (Kind::Input)
    std::string description; // for people
    SoundFormat format{48000, 2};

    bool inUse() const { return kind == Kind::Input || kind == Kind::TestTone; }
    bool sameSource(const SoundChoice& other) const { return kind == other.kind && input == other.input; }
    bool operator==(const SoundChoice& other) const
    {
        return sameSource(other) && format.sampleRate == other.format.sampleRate &&
               format.channels == other.format.channels;
    }
};

inline constexpr std::uint32_t kSoundRates[] = {8000, 16000, 22050, 32000, 44100, 48000};

// What a device's sound can be: none, each input of the server, and the tone where the
// device has one (the test pattern). The inputs are listed off the caller's thread; a server
// that does not answer within kSoundListingWait leaves the inputs it listed last.
std::vector<SoundChoice> soundChoicesFor(bool deviceHasTone);
// The same, waiting for the server's answer (or its deadline): for the command line, before
// a window is made.
std::vector<SoundChoice> soundChoicesAnswered(bool deviceHasTone);

// An Automatic choice made definite: the tone where the device has one, else the input on the
// camera's bus path (udev's ID_PATH form), else the server's default input, else none.
SoundChoice resolveSoundChoice(const SoundChoice& choice, bool deviceHasTone, const std::string& cameraBusPath);

// The source of a choice in use; null for none.
std::unique_ptr<SoundSource> makeSoundSource(const SoundChoice& choice);

} // namespace capwindow
