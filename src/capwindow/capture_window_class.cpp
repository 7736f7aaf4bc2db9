/*
 * Gives the window-class registry a factory for capture windows. The process's device hub, the
 * recorder's start function, the dialogs and the default file are gathered into one service set,
 * which the factory captures by value, so its windows are all built from that set. Each window has
 * its procedure installed before the factory hands it back.
 */
#include "capwindow/capture_window_class.h"

#include "platform/file_names.h"

#include "capture/capture_messages.h"
#include "capwindow/capture_services.h"
#include "capwindow/capture_window.h"
#include "capwindow/dialogs/driver_dialogs.h"
#include "platform/window_class.h"

#include <QDir>

namespace capwindow {

CaptureServices programCaptureServices()
{
    CaptureServices services;
    services.hub = DeviceHub::processHub();
    services.startRecorder = &Recorder::start;
    services.videoFormatDialog = runVideoFormatDialog;
    services.compressionDialog = runCompressionDialog;
    services.videoSourceDialog = runVideoSourceDialog;
    services.confirmCapture = askToStartCapture;
    // The path is worked out when the services are gathered, at registration, not when a recording
    // starts.
    services.defaultCaptureFile = platform::homeFolderName().toStdString() + "/capture.avi";
    return services;
}

void registerCaptureWindowClassWith(CaptureServices services)
{
    platform::registerWindowClass(capture::kCaptureWindowClass,
                                  [services](const platform::CreateParams& params) -> QWidget* {
                                      auto* window = new CaptureWindow(params.parent, services);
                                      window->installProcedure();
                                      return window;
                                  });
}

void registerCaptureWindowClass() { registerCaptureWindowClassWith(programCaptureServices()); }

} // namespace capwindow
