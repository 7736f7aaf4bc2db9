#pragma once
// The main window: its controls come from unit1.ui; its commands are split by concern
// over unit1_*.cpp (device, recording, monitoring, status line, settings).
#include "capture/capture_records.h"
#include "platform/win_types.h"
#include "user_capture_settings.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace storage {
class SegmentFolder;
}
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
    // Monitoring started without a click (the command line): the folder and length are put
    // in their boxes and monitoring starts as 開始監視 starts it, without its question,
    // unless it is on already.
    void startMonitoring(const QString& folder, int lengthSeconds);
    bool monitoringOn() const;
    void Timer1Timer();
    void StartNextSegment();
    // Starts monitoring into the folder and with the length in the window's boxes, without
    // asking anything (Button9Click asks the user's confirmation first). False, with the
    // reason in the status bar, for a length or folder text that cannot be used.
    bool startMonitoring();
    void stopMonitoring();
    bool monitoring() const;
    // Capture settings dialog
    void Button10Click();
    // 錄影瀏覽: the monitoring folder's days, activity and events
    void Button12Click();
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
    // Loop recording: before each segment, the oldest segments this program made in the
    // monitoring folder are deleted until the next one fits above the disk's reserve; with
    // keepDays > 0, segments older than that many days go as well. Segments then go into a
    // folder per day. The check box beside the folder follows.
    void setLoopRecording(bool on, int keepDays = 0);
    // Segments into a folder per day (YYYY-MM-DD) even without loop recording.
    void setDayFolders(bool on);

signals:
    // Every status report of the capture window, after the window has handled it.
    void captureStatusReported(int id, const QString& text);
    // Every text the last panel of the status bar shows (empty: cleared).
    void noticeShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class RecordingOrigin { Single, Segment };

    // The last panel of the status bar: what became of the last recording, or why
    // monitoring waits. The whole text is also the bar's tool tip, and a line of the log
    // (a warning when `warning`, every time; else once while it stands).
    void showNotice(const QString& text, bool warning = false);
    // Before a segment: the folder's journal opened, room made (loop recording) and the day
    // folder made. The folder text the segment goes into; empty when it cannot start now
    // (said in the status bar).
    QString prepareSegmentFolder(const QString& folderText);
    void segmentSaved(const QString& path);
    // Loop recording: the next segment's mark (its folder's token and order) to the capture
    // window, for the file's header; none otherwise.
    void giveSegmentMark(platform::HWND window);
    // A segment's file was made: the next segment gets a mark of its own.
    void segmentStarted();
    // What the status bar shows first while loop recording is on: how far back the segments go, and
    // a warning when the folder holds less than a day at the current rate.
    QString loopSummary() const;
    // Monitoring starts with the folder and its index looked at anew.
    void forgetSegmentFolder();
    // Monitoring stopped: the folder's lock goes (its last segment is still indexed).
    void monitoringStopped();
    // The folder monitoring would record into, from Edit1 (spaces around it dropped): empty,
    // with the reason in `problem`, when it cannot be used (empty, relative, not a folder).
    QString usableMonitoringFolder(QString* problem) const;
    // Why monitoring cannot start with what its boxes hold (empty: it can), and else the
    // length and folder it would take.
    QString monitoringStartProblem(std::uint32_t* length = nullptr, QString* folder = nullptr) const;
    // A missing monitoring folder inside the home folder (the default one among them) is made
    // when monitoring starts, and said in the status bar.
    void makeMonitoringFolder(const QString& folder);
    // The capture window a recording runs in now: monitoring's own while it runs, else the
    // current one.
    platform::HWND recordingWindow() const;
    // Sets the notice of the last panel, with the last segment's early end beside it while
    // that is worth reading.
    void showMonitoringNotice(const QString& text);
    // Why no segment can start now: in the status bar, and in the log once per streak.
    // A refusal that names the segment's file is one streak whatever name it would have taken:
    // `streak` is the text with that name left out.
    void monitoringWaits(const QString& why, const QString& streak = QString());
    // A capture window is current and its device was not closed (nor failed to open).
    bool deviceOpen() const;
    // Says in the status bar that a command needs an open device; false when there is none.
    bool needsDevice(const QString& command);
    // A capture window made by a command gets the user's capture settings.
    void giveUserSettings();
    // Panel 1 while recording: frame number, elapsed time, file size (and in monitoring the
    // time the free space still holds).
    QString progressText(const capture::CAPSTATUSEX& status);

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
    bool loopRecording_ = false;
    int keepDays_ = 0;                     // 0: no limit by age
    bool dayFolders_ = false;
    std::unique_ptr<storage::SegmentFolder> segmentFolder_; // the last monitoring folder
    QString journalProblem_;               // why nothing is deleted in the folder (logged once)
    QString dayInUse_;                     // the day folder segments go into now
    bool singleFileChosen_ = false;        // singleFile_ was chosen by the user, for every window
    app::UserCaptureSettings userSettings_;
    std::uint32_t monitoringLength_ = 0;   // seconds, read when monitoring started
    QString monitoringFolder_;             // the folder, taken when monitoring started
    // The capture window monitoring records in: the current one when it started or when it
    // had none, and the same one for as long as its device stays open (開啟設備 again makes
    // another window, which does not record segments beside it). 0: none open.
    platform::HWND monitoringWindow_ = 0;
    QString earlyEnd_;                     // how the last segment ended early, until the next ends
    QSize panelLimit_;                     // the live picture's place in the window
    bool driverClosed_ = false;            // 關閉設備, or the last open found no device
};

// The one main window, set when it is made.
extern TForm1* Form1;
// The current capture window; 0 until the device is first opened.
extern platform::HWND CaptureWindowHandle;
