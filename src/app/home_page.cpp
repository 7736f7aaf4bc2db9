#include "home_page.h"

#include "platform/shell_open.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace app {

namespace {
QString documentation()
{
    const QString installed = QStringLiteral(RECORDER_INSTALLED_README);
    return QFileInfo(installed).isFile() ? installed : QStringLiteral(RECORDER_SOURCE_README);
}
} // namespace

QString homePageAddress()
{
    const QString given = QStringLiteral(RECORDER_HOME_PAGE);
    return given.isEmpty() ? QUrl::fromLocalFile(documentation()).toString() : given;
}

bool openHomePage()
{
    const QString given = QStringLiteral(RECORDER_HOME_PAGE);
    if (!given.isEmpty())
        return platform::shellOpen(given);
    // Only the program's own document, and only a plain file: never something to run.
    const QString file = documentation();
    return QFileInfo(file).isFile() && QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

} // namespace app
