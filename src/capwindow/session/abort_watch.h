#pragma once
// Watches the program for the keys and mouse buttons that end a recording: a key press
// whose virtual-key code is the abort key, in any window of the program but its dialogs
// (Esc there closes the dialog), and a left or right mouse press in those windows when that
// button is set to abort. The events are
// only looked at, never consumed, so the windows still get them.
#include "capwindow/recording/recorder.h"

#include <QObject>

#include <cstdint>
#include <functional>

namespace capwindow {

struct AbortSettings {
    std::uint32_t virtualKey = 0; // 0: no abort key
    bool leftMouse = false;
    bool rightMouse = false;
};

class AbortWatch : public QObject {
public:
    using Trigger = std::function<void(StopReason reason)>;

    explicit AbortWatch(Trigger trigger, QObject* parent = nullptr);
    ~AbortWatch() override;

    // Starts watching (installs an application-wide event filter).
    void arm(const AbortSettings& settings);
    void disarm();
    bool armed() const { return armed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Trigger trigger_;
    AbortSettings settings_;
    bool armed_ = false;
};

} // namespace capwindow
