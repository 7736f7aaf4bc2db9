#include "device_choices.h"

namespace startup {
namespace {

// The key of the built-in test pattern, the one device with a sound of its own (its tone).
const std::string kTestPatternKey = "test-pattern";

QString listed(const std::vector<capwindow::DeviceEntry>& cameras)
{
    QString text;
    for (const capwindow::DeviceEntry& camera : cameras)
        text += QStringLiteral("\n  %1（%2）").arg(QString::fromStdString(camera.name), QString::fromStdString(camera.key));
    return text.isEmpty() ? QStringLiteral("\n  （沒有）") : text;
}

QString listed(const std::vector<capwindow::SoundChoice>& sounds)
{
    QString text;
    for (const capwindow::SoundChoice& sound : sounds) {
        text += QStringLiteral("\n  ") + QString::fromStdString(sound.description);
        if (!sound.input.empty() && sound.input != sound.description)
            text += QStringLiteral("（%1）").arg(QString::fromStdString(sound.input));
    }
    return text;
}

} // namespace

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
            if (camera.key == wanted) {
                byName = {camera};
                break;
            }
            if (camera.name == wanted)
                byName.push_back(camera);
        }
        if (byName.empty()) {
            result.error = QStringLiteral("找不到攝影機「%1」。可用的攝影機：%2").arg(options.camera, listed(cameras));
            return result;
        }
        if (byName.size() > 1) {
            result.error = QStringLiteral("攝影機「%1」不只一台，請改用裝置路徑：%2").arg(options.camera, listed(byName));
            return result;
        }
        cameraKey = byName.front().key;
        result.choices.cameraKey = cameraKey;
    }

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
            result.error = QStringLiteral("找不到聲音輸入「%1」。可選的聲音：%2").arg(options.sound, listed(sounds));
    }
    return result;
}

} // namespace startup
