// 錄影瀏覽: the monitoring folder typed in Edit1, browsed by day.
#include "recording_browser.h"
#include "storage/segment_name.h"
#include "ui_unit1.h"
#include "unit1.h"

void TForm1::Button12Click()
{
    QString problem;
    QString folder = storage::monitoringFolderFromText(ui->Edit1->text(), &problem);
    if (folder.isEmpty())
        folder = ui->Edit1->text();
    app::RecordingBrowser browser(folder, this);
    browser.exec(); // the timers go on ticking in its loop: monitoring carries on meanwhile
}
