#pragma once
// The main window: its controls come from unit1.ui; its commands are split by concern
// over unit1_*.cpp (device, recording, monitoring, status line, settings).
#include "capture/capture_records.h"
#include "platform/win_types.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace Ui {
class TForm1;
}
class QTimer;
class QKeyEvent;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1* ui; // the controls, under the names of the form description
    QTimer* Timer1;  // monitoring: next segment, 100 ms, stopped at start
    QTimer* Timer2;  // status line, 100 ms, running from start

    capture::CAPTUREPARMS CaptureSetup{}; // all zero when the window is made

    // Device and preview commands
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button11Click();
    // Recording commands
    void Button6Click();
    void Button7Click();
    void Button8Click();
    // Monitoring
    void Button9Click();
    void Timer1Timer();
    void StartNextSegment();
    // Capture settings dialog
    void Button10Click();
    // Status line
    void Timer2Timer();
    // Keys (previewed before the focused control; never consumed)
    void FormKeyDown(std::uint16_t& Key, Qt::KeyboardModifiers Shift);
    void FormKeyPress(char& Key);
    // The link label
    void Label5Click();
    // Reports of the capture window (its error and status callbacks)
    void CaptureError(int id, const QString& text);
    void CaptureStatus(int id, const QString& text);
    // Hands the current capture window the callbacks; every window the program makes gets them.
    void watchCaptureWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class RecordingOrigin { Single, Segment };

    // The last panel of the status bar: what became of the last recording, or why
    // monitoring waits. The whole text is also the bar's tool tip.
    void showNotice(const QString& text);
    // The default folder of monitoring is made when monitoring starts into it.
    void makeDefaultMonitoringFolder();

    // Label5 and StatusBar1 follow the bottom edge and the full width; nothing else moves.
    void placeBottomBars();
    bool belongsToThisWindow(QObject* object) const;
    // Runs FormKeyDown and FormKeyPress for a key aimed at this window, once per key.
    void previewKeyPress(QWidget* receiver, QKeyEvent* event);

    const QEvent* keyInFlight_ = nullptr; // the key press being delivered, if any
    QPointer<QWidget> keyInFlightAt_;     // the widget it has reached
    // The window system's time of the last key press previewed (0: none, or synthetic).
    quint64 lastPressTimestamp_ = 0;
    int lastPressKey_ = 0;
    bool label5Pressed_ = false;
    QString lastCaptureFileName_; // the save dialog starts from it at its next showing

    // Single recordings go to the file last accepted from the save dialog by the current
    // capture window (else that window's default), never to a monitoring segment's name.
    QByteArray singleFileName_;            // as the system names it (bytes, not always UTF-8)
    platform::HWND singleFileWindow_ = 0;  // the window that accepted singleFileName_
    bool mayReplaceSingleFile_ = false;    // the user agreed, for the next recording only
    RecordingOrigin origin_ = RecordingOrigin::Single; // of the recording being started
    QString monitoringWaitsFor_;           // why no segment can start, its name left out; empty: none failed
    QString segmentLeaf_;                  // the file name the last segment asked for
};

// The one main window, set when it is made.
extern TForm1* Form1;
// The current capture window; 0 until the device is first opened.
extern platform::HWND CaptureWindowHandle;
