// The log's lines as the journal and a terminal get them: a syslog priority on every line
// under the journal, the time on every line elsewhere.
#include "log_lines.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <sys/stat.h>

namespace {

TEST(LogLines, EveryLineCarriesThePriorityForTheJournalOrTheTimeElsewhere)
{
    const QDateTime at(QDate(2026, 12, 18), QTime(9, 5, 7, 42));
    struct Case {
        QtMsgType type;
        app::LogTarget target;
        const char* expected;
    };
    const Case cases[] = {
        {QtInfoMsg, app::LogTarget::Journal, "<6>recorder.status: a\n<6>b\n"},
        {QtWarningMsg, app::LogTarget::Journal, "<4>recorder.status: a\n<4>b\n"},
        {QtCriticalMsg, app::LogTarget::Journal, "<3>recorder.status: a\n<3>b\n"},
        {QtDebugMsg, app::LogTarget::Journal, "<7>recorder.status: a\n<7>b\n"},
        {QtWarningMsg, app::LogTarget::Plain,
         "2026-12-18 09:05:07.042 recorder.status: a\n2026-12-18 09:05:07.042 b\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::logLines(c.type, QStringLiteral("recorder.status: a\nb"), c.target, at), QByteArray(c.expected));
    EXPECT_EQ(app::logLines(QtInfoMsg, QStringLiteral("已儲存：/c/a.avi"), app::LogTarget::Journal, at),
              QByteArray("<6>已儲存：/c/a.avi\n"));
}

TEST(LogLines, TheJournalIsKnownByTheDeviceAndInodeOfStandardError)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    struct stat status {};
    ASSERT_EQ(::fstat(file.handle(), &status), 0);
    const QByteArray same = QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino));
    EXPECT_TRUE(app::isJournalStream(same, file.handle()));
    // Inherited by a child whose stderr is elsewhere: not the journal.
    const QByteArray other = QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino + 1));
    for (const QByteArray& value : {other, QByteArray(), QByteArray("garbage"), QByteArray("1:2:3")})
        EXPECT_FALSE(app::isJournalStream(value, file.handle())) << value.toStdString();
}

} // namespace
