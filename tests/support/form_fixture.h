#pragma once
// A main window with fake capture windows behind it, shared by the main window's widget
// tests. Timer2 is stopped so a test decides when the status line ticks; the process-wide
// capture window handle starts at 0 for every test.
#include "capture/capture_messages.h"
#include "panel_status_bar.h"
#include "support/event_loop_wait.h"
#include "support/fake_capture_window.h"
#include "unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace formtest {

// Processes events until the condition holds; false after a generous timeout.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return testsupport::waitInEventLoop(condition, timeoutMs);
}

class FormTest : public ::testing::Test {
protected:
    testsupport::FakeCaptureWindows fakes; // outlives the form
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        CaptureWindowHandle = 0;
        form = std::make_unique<TForm1>();
        form->Timer2->stop();
    }
    void TearDown() override
    {
        form.reset();
        CaptureWindowHandle = 0;
    }

    // The form's controls, by their names in the form description.
    template <class T = QWidget>
    T* control(const char* name) const
    {
        T* found = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return control<QPushButton>(name); }
    QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
    PanelStatusBar& bar() const { return *control<PanelStatusBar>("StatusBar1"); }

    // Opens the device in a fake window and forgets the messages that took.
    testsupport::FakeCaptureWindow* openDevice()
    {
        form->Button1Click();
        fakes.clearLog();
        return fakes.last();
    }

    // Shows the form and gives it the keyboard focus, as a user's window has.
    void showActive()
    {
        form->show();
        form->activateWindow();
        waitFor([&] { return QApplication::activeWindow() == form.get(); });
    }
};

// Runs `act` on the next modal window as soon as it shows (for driving modal dialogs
// from inside the handler that opened them).
inline void whenModalShows(std::function<void(QWidget*)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start();
}

} // namespace formtest
