#pragma once
// What a capture window uses from outside itself: the device hub, the recorder, the
// driver dialogs and the confirmation before a recording. The program wires in the real
// ones (capture_window_class.cpp); tests may wire in their own.
#include "capwindow/dialogs/driver_dialogs.h"
#include "capwindow/drivers/driver.h"
#include "capwindow/engine/device_hub.h"
#include "capwindow/recording/compression.h"
#include "capwindow/recording/recorder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace capwindow {

struct CaptureServices {
    std::shared_ptr<DeviceHub> hub;

    std::function<std::unique_ptr<Recorder>(const RecorderConfig&, Recorder::FinishedCallback, Error* error)>
        startRecorder;

    // Modal dialogs. Empty functions count as "cancelled".
    std::function<std::optional<VideoFormatAnswer>(QWidget*, const CameraChoice&, const std::vector<FormatOption>&,
                                                   const VideoFormat&)>
        videoFormatDialog;
    std::function<std::optional<CompressionSettings>(QWidget*, const CompressionSettings&, PixelFormat source,
                                                     const std::vector<SoundChoice>& sounds)>
        compressionDialog;
    std::function<void(QWidget*, Driver&)> videoSourceDialog;

    // Asked before a recording when the setup wants the user to confirm; true: go.
    std::function<bool(QWidget*)> confirmCapture;

    // The file recorded into until a name is set.
    std::string defaultCaptureFile;
};

// Registers the capture window class with these services (the program uses
// registerCaptureWindowClass(), which wires in the real ones).
void registerCaptureWindowClassWith(CaptureServices services);

// The services of the running program.
CaptureServices programCaptureServices();

// The confirmation box: a modal OK/Cancel question in Chinese.
bool askToStartCapture(QWidget* parent);

} // namespace capwindow
