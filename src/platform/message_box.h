#pragma once
// The two message boxes of the program: the standard error report (error icon, one OK
// button) and the plain message box (one OK button). Both are modal, titled with the
// application's name, and return when the user closes them.
#include <QString>

class QWidget;

#include <functional>

namespace platform {
// The title of the program's boxes: the program's name, set once at start (the
// application's name until then).
void setBoxTitle(const QString& title);
QString boxTitle();

// The text as the error report shows it: a full stop is appended when the last
// character sorts after ".".
QString errorReportText(const QString& message);

void showErrorReport(const QString& message);
void showMessage(const QString& text);

// The confirmation before a recording: a modal 確定/取消 question; true: go.
bool askToStartCapture(QWidget* parent);

// Runs an event handler. An error that ends it (a failed conversion, a division by
// zero) is shown by the standard error report; the program goes on.
void runHandler(const std::function<void()>& handler);

} // namespace platform
