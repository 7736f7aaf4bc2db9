// A camera that stays plugged in but stops sending frames: the window says so once, in its
// status bar and log, and says how long it lasted once the frames come again.
#include "monitoring_fixture.h"

#include "unit1.h"

namespace lostdevice {
namespace {

TEST_F(LostDeviceMonitoring, ACameraThatFallsSilentIsSaidOnceAndAgainWithItsLength)
{
    QStringList notices;
    QObject::connect(form.get(), &TForm1::noticeShown, [&](const QString& text) { notices << text; });
    openDevice();
    startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return journal->started() == 1 && currentFrame() >= 5; }));

    camera.fallSilent();
    ASSERT_TRUE(waitUntil([&] { return notices.filter(QStringLiteral("畫面停頓：")).size() == 1; }, 10000));
    camera.speak();
    ASSERT_TRUE(waitUntil([&] { return !notices.filter(QStringLiteral("畫面停頓結束：共")).isEmpty(); }, 10000));
    EXPECT_EQ(notices.filter(QStringLiteral("畫面停頓")).size(), 2) << notices.join(u'\n').toStdString();
    stopMonitoringAndWaitForTheFiles();
    checkFolder();
}

} // namespace
} // namespace lostdevice
