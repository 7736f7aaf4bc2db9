#pragma once
// The capture window: a child widget that answers the capture messages.
//
// Its recordings are a RecordingSession's (session/recording_session.h); the window keeps the
// messages, the device connection and the preview.
//
// Threading: the widget, its message procedure, the device connection and the recorder's
// start and stop live on the UI thread. Frames arrive on the driver's thread in a
// WindowFrameSink (capture_window.cpp), which feeds the recording and keeps the newest frame
// for the preview; at the preview rate the UI thread hands the newest frame to a
// PreviewWorker, which decodes and scales it on its own thread, and paints the picture once
// it is ready. H.264 is the exception, as its decoder needs every access unit in order: the
// sink queues the units for the device's H264PreviewStream, which decodes them once for
// every window on the device, on a thread of its own, and keeps the newest picture as
// the frame for the preview. Recorder endings, ready pictures and device loss come back to the UI thread
// as queued calls. The UI thread never waits for a frame, but it does talk to the device:
// opening it, setting its format and starting and stopping its stream run here (V4L2's
// S_FMT, REQBUFS and STREAMON, and the join of the capture thread), calls a working device
// answers at once. It waits on a recorder only when the window is destroyed or
// disconnected during a recording, so that the file is complete before the call returns.
#include "capture/capture_messages.h"
#include "capture/capture_records.h"
#include "capture/segment_mark.h"
#include "capwindow/capture_services.h"
#include "capwindow/session/recording_session.h"
#include "capwindow/session/stall_watch.h"
#include "capwindow/window_sound.h"
#include "platform/win_types.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace capwindow {

class WindowFrameSink;
class UiRelay;
class PreviewWorker;

class CaptureWindow : public QWidget {
public:
    CaptureWindow(QWidget* parent, CaptureServices services);
    ~CaptureWindow() override;

    // The message procedure: every capture message, with the platform's kind of result.
    platform::LRESULT procedure(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam);

    // Installs procedure() on the window's handle.
    void installProcedure();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Tells the program through its callbacks (UI thread); nothing when none is set.
    void reportError(int id, const std::string& text);
    void reportStatus(int id, const std::string& text);
    platform::LRESULT connectDriver(std::size_t index);
    platform::LRESULT disconnectDriver();
    platform::LRESULT setCaptureFile(const char* name, bool mayReplace);
    platform::LRESULT showFormatDialog();
    platform::LRESULT showCompressionDialog();
    platform::LRESULT showSourceDialog();
    platform::LRESULT setPreview(bool on);
    platform::LRESULT setPreviewRate(unsigned intervalMs);
    platform::LRESULT getStatus(platform::WPARAM size, platform::LPARAM record) const;
    platform::LRESULT startCapture();
    platform::LRESULT stopCapture();
    platform::LRESULT getSetup(platform::WPARAM size, platform::LPARAM record) const;
    platform::LRESULT setSetup(platform::WPARAM size, platform::LPARAM record);
    platform::LRESULT setSegmentMark(platform::WPARAM size, platform::LPARAM record);

    // Takes or gives back the device stream according to preview, recording and hand-over;
    // the sound runs with the stream.
    void updateStreamUse();
    void updateSound();
    bool soundChosen() const;
    void defaultCaptureAudio();
    void defaultFrameRate();
    void showLatestFrame();
    void takeReadyPicture();
    QSize previewArea() const;
    void paintSoundMeter(QPainter& painter, const QRect& picture) const;
    void clearPicture();

    void onDeviceLost();
    // The stall watch's tick (capture_window_stalls.cpp): each stall reported once as it
    // begins and once as it ends.
    void watchStalls();
    std::int64_t lastFrameUs() const;

    CaptureServices services_;
    std::shared_ptr<UiRelay> relay_;
    std::shared_ptr<WindowFrameSink> sink_;
    std::unique_ptr<DeviceConnection> connection_;
    std::size_t connectedIndex_ = 0;
    VideoFormat format_;          // the connected device's format (or the last one known)
    bool formatKnown_ = false;

    capture::CAPTUREPARMS setup_;
    bool setupSent_ = false; // the program has sent a setup of its own
    std::string captureFile_;
    bool captureFileExists_ = false;
    bool mayReplaceCaptureFile_ = false; // for the next recording only
    std::optional<capture::SegmentMark> segmentMark_; // for the next recording only
    capture::CapCallback errorCallback_ = nullptr;
    capture::CapCallback statusCallback_ = nullptr;

    bool previewOn_ = false;
    QTimer previewTimer_;
    std::unique_ptr<PreviewWorker> previewWorker_;
    FramePtr previewedFrame_; // the last frame handed to the worker, and the area it was for
    QSize previewedArea_;
    QImage picture_;
    WindowSound sound_;
    double soundLevel_ = -1; // the meter's last reading; negative: no meter

    // After the sink, whose feed it uses.
    RecordingSession session_;
    StallWatch stalls_;
    QTimer stallTimer_;
};

} // namespace capwindow
