#pragma once
// The driver's own dialogs: video format, compression and video source. Modal, in
// Traditional Chinese; they know nothing of capture windows or messages. Each runs on
// the UI thread and returns when the user closes it.
#include "capwindow/drivers/driver.h"
#include "capwindow/engine/device_hub.h"
#include "capwindow/recording/compression.h"

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace capwindow {

// The cameras the format dialog offers and the key of the one in use ("" when none is).
struct CameraChoice {
    std::vector<DeviceEntry> cameras;
    std::string current;
};

struct VideoFormatAnswer {
    std::string camera;  // the key of the chosen camera
    VideoFormat format;  // the current format when another camera was chosen
    bool rateChosen = false; // the format's interval is one the user saw and confirmed
};

// The camera by its name, then its pixel format, image size and, where the driver offers a
// choice for that size, the frame interval (shown as frames per second). The formats are
// those of the camera in use: choosing another camera leaves them for the next visit.
// The rate shown first is the one nearest to `current`'s interval.
// Nothing on cancel, or when there is nothing to choose.
std::optional<VideoFormatAnswer> runVideoFormatDialog(QWidget* parent, const CameraChoice& cameras,
                                                      const std::vector<FormatOption>& offered,
                                                      const VideoFormat& current);

// The codec of the recordings and its settings, and the sound: one of `sounds` (or the
// current one), its rate and channels. The camera's own frames can be kept only when the
// source delivers them compressed (MJPEG, H264). The answer's codecChosen is set once the user has picked a
// codec in the box (now or before). Nothing on cancel.
std::optional<CompressionSettings> runCompressionDialog(QWidget* parent, const CompressionSettings& current,
                                                        PixelFormat source,
                                                        const std::vector<SoundChoice>& sounds);

// The driver's input and controls, applied to the driver at once as they change. Cancel
// puts back what the driver had when the dialog opened.
void runVideoSourceDialog(QWidget* parent, Driver& driver);

} // namespace capwindow
