/*
 * Passes the start question on to the platform's message box and returns its answer.
 */
#include "capwindow/capture_services.h"
#include "platform/message_box.h"

namespace capwindow {

bool askToStartCapture(QWidget* parent)
{
    return platform::askToStartCapture(parent);
}

} // namespace capwindow
