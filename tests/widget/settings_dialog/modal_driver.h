#pragma once
// Drives modal windows from inside their own loops: a poll timer waits (with a generous
// timeout) for the expected modal widget and then runs the test's action on it.
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace testsupport {

// Runs `action` on the first modal widget of type W that becomes active, once. Gives up
// silently after `timeoutMs` (the test then fails on what it expected to see).
template <typename W>
void whenModal(std::function<void(W&)> action, int timeoutMs = 20000)
{
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, action] {
        if (auto* widget = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(*widget);
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Answers the next error report with OK and keeps its text in `text`.
inline void answerErrorReport(QString* text)
{
    whenModal<QMessageBox>([text](QMessageBox& box) {
        if (text)
            *text = box.text();
        box.button(QMessageBox::Ok)->click();
    });
}

} // namespace testsupport
