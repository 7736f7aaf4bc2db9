/*
 * Builds the list of sounds a device can offer, settles an automatic choice and makes the source
 * for a definite one. Both public lists are put together by choicesWith and differ only in asking
 * the listing for current() or fresh(). An Automatic choice has to pass through resolveSoundChoice
 * before makeSoundSource, which returns null for it just as for None.
 */
#include "capwindow/sound/sound_choice.h"

#include "capwindow/sound/pulse_sound_source.h"
#include "capwindow/sound/sound_inputs.h"
#include "capwindow/sound/test_tone.h"

namespace capwindow {
namespace {

SoundChoice none()
{
    SoundChoice choice;
    choice.kind = SoundChoice::Kind::None;
    choice.description = "無";
    return choice;
}

SoundChoice tone()
{
    SoundChoice choice;
    choice.kind = SoundChoice::Kind::TestTone;
    choice.description = "測試音（440 Hz，每秒一聲嗶）";
    return choice;
}

SoundChoice fromInput(const SoundInput& input)
{
    SoundChoice choice;
    choice.kind = SoundChoice::Kind::Input;
    choice.input = input.name;
    // The listing puts the name in only for a null description; an empty one is caught here.
    choice.description = input.description.empty() ? input.name : input.description;
    return choice;
}

} // namespace

namespace {

std::vector<SoundChoice> choicesWith(bool deviceHasTone, const std::vector<SoundInput>& inputs)
{
    std::vector<SoundChoice> choices{none()};
    if (deviceHasTone)
        choices.push_back(tone());
    for (const SoundInput& input : inputs)
        choices.push_back(fromInput(input));
    return choices;
}

} // namespace

std::vector<SoundChoice> soundChoicesFor(bool deviceHasTone)
{
    return choicesWith(deviceHasTone, soundInputListing().current());
}

std::vector<SoundChoice> soundChoicesAnswered(bool deviceHasTone)
{
    return choicesWith(deviceHasTone, soundInputListing().fresh());
}

SoundChoice resolveSoundChoice(const SoundChoice& choice, bool deviceHasTone, const std::string& cameraBusPath)
{
    if (choice.kind != SoundChoice::Kind::Automatic)
        return choice;
    SoundChoice resolved = none();
    if (deviceHasTone) {
        resolved = tone();
    } else {
        const std::vector<SoundInput> inputs = soundInputListing().current();
        // The pointer leads into the local vector, which must live until fromInput has copied the
        // strings.
        if (const SoundInput* input = inputForCamera(inputs, cameraBusPath))
            resolved = fromInput(*input);
    }
    // The helpers leave the default format, so the requested one is carried over, also when no
    // input was found.
    resolved.format = choice.format;
    return resolved;
}

std::unique_ptr<SoundSource> makeSoundSource(const SoundChoice& choice)
{
    switch (choice.kind) {
    case SoundChoice::Kind::Input: return std::make_unique<PulseSoundSource>(choice.input, choice.format);
    case SoundChoice::Kind::TestTone: return std::make_unique<TestToneSource>(choice.format);
    default: return nullptr;
    }
}

} // namespace capwindow
