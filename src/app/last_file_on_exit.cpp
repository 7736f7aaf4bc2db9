#include "last_file_on_exit.h"

#include "capture/capture_ops.h"
#include "recording_end_text.h"
#include "unit1.h"

#include <QEventLoop>
#include <QTimer>

namespace app {
namespace {

bool capturing()
{
    capture::CAPSTATUS status{};
    return capture::capGetStatus(CaptureWindowHandle, &status, capture::kCapStatusSize) != 0 &&
           status.fCapturingNow != 0;
}

} // namespace

void finishLastFile(TForm1& form)
{
    form.stopMonitoring();
    if (!capturing())
        return;
    QEventLoop loop;
    QObject::connect(&form, &TForm1::captureStatusReported, &loop, [&loop](int id, const QString& file) {
        if (!recordingEndText(id, file, true).isEmpty())
            loop.quit();
    });
    // A recording whose file was never made ends without a report: the window is then idle.
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, &loop, [&loop] {
        if (!capturing())
            loop.quit();
    });
    idle.start(20);
    capture::capCaptureStop(CaptureWindowHandle);
    if (capturing())
        loop.exec();
}

} // namespace app
