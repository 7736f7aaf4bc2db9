#pragma once
// Drives modal windows from inside their own loops: a poll timer waits (with a generous
// timeout) for the expected modal widget and then runs the test's action on it, once.
// The watch ends when its object goes, so a watch that saw nothing cannot act on a later
// test's window.
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace testsupport {

class ModalWatch {
public:
    template <typename W>
    static ModalWatch forWidget(std::function<void(W&)> action, int timeoutMs = 20000)
    {
        ModalWatch watch;
        QTimer* timer = watch.timer_.get();
        auto deadline = QDeadlineTimer(timeoutMs);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, action] {
            if (auto* widget = qobject_cast<W*>(QApplication::activeModalWidget())) {
                timer->stop();
                action(*widget);
            } else if (deadline.hasExpired()) {
                timer->stop();
            }
        });
        timer->start(10);
        return watch;
    }

private:
    ModalWatch() : timer_(std::make_unique<QTimer>()) {}
    std::unique_ptr<QTimer> timer_;
};

// Answers the next error report with OK and keeps its text in `text`.
[[nodiscard]] inline ModalWatch answerErrorReport(QString* text)
{
    return ModalWatch::forWidget<QMessageBox>([text](QMessageBox& box) {
        if (text)
            *text = box.text();
        box.button(QMessageBox::Ok)->click();
    });
}

} // namespace testsupport
