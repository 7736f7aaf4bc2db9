/*
 * Turns the camera and sound names of the command line into device keys and sound choices by
 * searching lists the caller supplies. findDeviceChoices settles the camera first, because the
 * sounds on offer depend on it; listFor reuses that search to pick the camera whose sounds it
 * lists. cameraTexts and soundTexts word both the listings and the errors.
 */
#include "device_choices.h"

#include <algorithm>

namespace startup {
namespace {

// The key of the built-in test pattern, the one device with a sound of its own (its tone).
const std::string kTestPatternKey = "test-pattern";

QString listed(const QStringList& texts)
{
    return texts.isEmpty() ? QStringLiteral("\n  （沒有）") : QStringLiteral("\n  ") + texts.join(QStringLiteral("\n  "));
}

} // namespace

QStringList cameraTexts(const std::vector<capwindow::DeviceEntry>& cameras)
{
    QStringList texts;
    for (const capwindow::DeviceEntry& camera : cameras) {
        const auto sameName = [&](const capwindow::DeviceEntry& other) { return other.name == camera.name; };
        // The count includes the camera itself, so more than 1 means another has the same name.
        // Names A, A, B with keys k1, k2, k3 give k1, k2, B.
        const bool shared = std::count_if(cameras.begin(), cameras.end(), sameName) > 1;
        texts << QString::fromStdString(shared ? camera.key : camera.name);
    }
    return texts;
}

QStringList soundTexts(const std::vector<capwindow::SoundChoice>& sounds)
{
    QStringList texts;
    for (const capwindow::SoundChoice& sound : sounds) {
        // The first of two inputs described alike is the one the description finds.
        const auto firstAlike = std::find_if(sounds.begin(), sounds.end(), [&](const capwindow::SoundChoice& other) {
            return other.description == sound.description;
        });
        // Compared by address, which works because both are elements of `sounds`; the search finds
        // at least the sound itself. Two inputs described as Mic and named in1 and in2 give Mic
        // and in2. One without a name keeps its description.
        const bool reachable = &*firstAlike == &sound || sound.input.empty();
        texts << QString::fromStdString(reachable ? sound.description : sound.input);
    }
    return texts;
}

ChoiceResult findDeviceChoices(const app::StartOptions& options, const std::vector<capwindow::DeviceEntry>& cameras,
                               const std::string& defaultCameraKey,
                               const std::function<std::vector<capwindow::SoundChoice>(bool hasTone)>& soundsFor)
{
    ChoiceResult result;
    std::string cameraKey = defaultCameraKey;
    if (!options.camera.isEmpty()) {
        const std::string wanted = options.camera.toStdString();
        std::vector<capwindow::DeviceEntry> byName;
        for (const capwindow::DeviceEntry& camera : cameras) {
            // A key match replaces the names gathered so far and ends the search, so a path wins
            // over any shared name.
            if (camera.key == wanted) {
                byName = {camera};
                break;
            }
            if (camera.name == wanted)
                byName.push_back(camera);
        }
        if (byName.empty()) {
            result.error = QStringLiteral("找不到攝影機「%1」。可用的攝影機：%2").arg(options.camera, listed(cameraTexts(cameras)));
            return result;
        }
        // All entries of byName have the same name here, so cameraTexts lists them by key.
        if (byName.size() > 1) {
            result.error = QStringLiteral("攝影機「%1」不只一台，請改用裝置路徑：%2").arg(options.camera, listed(cameraTexts(byName)));
            return result;
        }
        cameraKey = byName.front().key;
        // Filled only for a named camera; startMonitoring leaves the hub's choice alone when it is
        // empty.
        result.choices.cameraKey = cameraKey;
    }

    // Wins over a sound name given as well, and soundsFor isn't called.
    if (options.noSound) {
        capwindow::SoundChoice none;
        none.kind = capwindow::SoundChoice::Kind::None;
        none.description = "無";
        result.choices.sound = none;
    } else if (!options.sound.isEmpty()) {
        const std::string wanted = options.sound.toStdString();
        const std::vector<capwindow::SoundChoice> sounds = soundsFor(cameraKey == kTestPatternKey);
        for (const capwindow::SoundChoice& sound : sounds) {
            if (sound.description == wanted || (!sound.input.empty() && sound.input == wanted)) {
                result.choices.sound = sound;
                break;
            }
        }
        if (!result.choices.sound)
            result.error = QStringLiteral("找不到聲音輸入「%1」。可選的聲音：%2").arg(options.sound, listed(soundTexts(sounds)));
    }
    return result;
}

ChoiceResult listFor(const app::StartOptions& options, const std::vector<capwindow::DeviceEntry>& cameras,
                     const std::string& defaultCameraKey,
                     const std::function<std::vector<capwindow::SoundChoice>(bool hasTone)>& soundsFor)
{
    ChoiceResult result;
    if (options.listing == app::Listing::Cameras) {
        result.listing = cameraTexts(cameras);
        return result;
    }
    // Only the camera is passed on, so a sound name that matches nothing can't turn the list into
    // an error.
    app::StartOptions cameraOnly;
    cameraOnly.camera = options.camera;
    result = findDeviceChoices(cameraOnly, cameras, defaultCameraKey, soundsFor);
    if (result.error.isEmpty()) {
        const std::string key = result.choices.cameraKey.empty() ? defaultCameraKey : result.choices.cameraKey;
        result.listing = soundTexts(soundsFor(key == kTestPatternKey));
    }
    return result;
}

} // namespace startup
