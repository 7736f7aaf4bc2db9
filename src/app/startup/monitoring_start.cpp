/*
 * Runs the window's own commands in a fixed order and answers the dialogs they open.
 * registerCaptureWindowClassFor installs a compression dialog that reads the shared
 * ScriptedAnswers; startMonitoring puts the sound there just before Button2Click. Both must
 * therefore be given the same object.
 */
#include "monitoring_start.h"

#include "capture/capture_ops.h"
#include "capwindow/capture_services.h"
#include "unit1.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStart, "recorder.start", QtInfoMsg)

namespace startup {

void registerCaptureWindowClassFor(std::shared_ptr<ScriptedAnswers> answers)
{
    capwindow::CaptureServices services = capwindow::programCaptureServices();
    // Kept before the member is overwritten, so the replacement can still open the real dialog.
    const auto realCompression = services.compressionDialog;
    services.compressionDialog = [answers, realCompression](QWidget* parent, const capwindow::CompressionSettings& current,
                                                            capwindow::PixelFormat source,
                                                            const std::vector<capwindow::SoundChoice>& sounds)
        -> std::optional<capwindow::CompressionSettings> {
        // Tested before headless, so a run without dialogs still gets its sound. Everything but
        // the sound stays as in `current`, and the reset keeps the answer from being used twice.
        if (answers->sound) {
            capwindow::CompressionSettings chosen = current;
            chosen.sound = *answers->sound;
            answers->sound.reset();
            return chosen;
        }
        if (answers->headless)
            return std::nullopt;
        return realCompression(parent, current, source, sounds);
    };
    if (answers->headless) {
        services.videoFormatDialog = nullptr; // empty dialogs count as cancelled
        services.videoSourceDialog = nullptr;
        // The setup may ask for a confirmation before each recording; with no one to give it,
        // the command that started this run is the confirmation.
        services.confirmCapture = [](QWidget*) { return true; };
    }
    capwindow::registerCaptureWindowClassWith(std::move(services));
}

bool startMonitoring(TForm1& form, const app::StartOptions& options, const DeviceChoices& choices,
                     ScriptedAnswers& answers)
{
    const std::shared_ptr<capwindow::DeviceHub> hub = capwindow::DeviceHub::processHub();
    // Chosen before Button1Click opens the device; an empty key leaves the hub's own choice.
    if (!choices.cameraKey.empty())
        hub->choose(choices.cameraKey);
    form.Button1Click();
    const std::string key = hub->firstKey();
    // A key alone doesn't prove that the device opened: a capture window and at least one
    // connection to that key are needed too.
    if (CaptureWindowHandle == 0 || key.empty() || hub->connectionCount(key) == 0) {
        qCCritical(lcStart).noquote() << "the device could not be opened:" << QString::fromStdString(key);
        return false;
    }
    qCInfo(lcStart).noquote() << "device opened:" << QString::fromStdString(key);
    if (choices.sound) {
        answers.sound = choices.sound;
        form.Button2Click();
        // Drops an answer no dialog took, so it can't answer one a person opens later.
        answers.sound.reset();
        qCInfo(lcStart).noquote() << "sound:" << QString::fromStdString(choices.sound->description);
    }
    // Nobody sees the picture: it is not drawn.
    if (options.headless)
        capture::capPreview(CaptureWindowHandle, 0);
    if (options.loop.enabled)
        form.setLoopRecording(true, options.loop.keepDays);
    // The true returned below rests on the device check above; whether a file has started is told
    // by the window's signals.
    form.startMonitoring(options.monitorFolder, options.lengthSeconds);
    qCInfo(lcStart).noquote() << "monitoring into" << options.monitorFolder << "in files of" << options.lengthSeconds << "s";
    return true;
}

} // namespace startup
