// One frame rate: the rate chosen in the format dialog and the one set in the capture settings
// are the same setting. Whichever was chosen last, both dialogs open on it and the next
// recording is written at it, also after the format dialog has made the window anew.
#include "device_choices_fixture.h"

#include "support/media_probe.h"
#include "unit2.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace devicechoices {
namespace {

// Frames per second of a file's header, as ffprobe reads it ("1000000/33333").
double headerRate(const std::string& path)
{
    const std::string rate = mediaprobe::probe(path).frameRate;
    const auto slash = rate.find('/');
    if (slash == std::string::npos || std::stod(rate.substr(slash + 1)) == 0)
        return -1;
    return std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

class FrameRate : public DeviceChoicesTest {
protected:
    // The rate the format dialog opens on; chooses `pick` (its text) and confirms, if given.
    std::string formatDialogRate(const QString& pick = {})
    {
        std::string shown;
        EXPECT_TRUE(withDialog<QDialog>(&TForm1::Button3Click, [&](QDialog& d) {
            auto* box = d.findChild<QComboBox*>(QStringLiteral("rateBox"));
            shown = box->currentText().toStdString();
            if (pick.isEmpty()) {
                d.reject();
                return;
            }
            const int index = box->findText(pick);
            EXPECT_GE(index, 0) << pick.toStdString();
            box->setCurrentIndex(index);
            d.accept();
        }));
        return shown;
    }

    // The rate the settings dialog opens on; sets `rate` and confirms, if given.
    std::string settingsDialogRate(const QString& rate = {})
    {
        std::string shown;
        EXPECT_TRUE(withDialog<TForm2>(&TForm1::Button10Click, [&](TForm2& d) {
            auto* box = d.findChild<QLineEdit*>(QStringLiteral("Edit1"));
            shown = box->text().toStdString();
            if (rate.isEmpty()) {
                d.reject();
                return;
            }
            box->setText(rate);
            d.findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
        }));
        return shown;
    }
};

TEST_F(FrameRate, TheRateChosenInEitherDialogIsShownInBothAndRecorded)
{
    hub->choose("test-pattern"); // it offers 5 to 30 frames per second at every size
    form->Button1Click();
    EXPECT_EQ(formatDialogRate(QStringLiteral("30 張/秒")), "15 張/秒");
    EXPECT_EQ(formatDialogRate(), "30 張/秒") << "shown again on reopening";
    EXPECT_EQ(settingsDialogRate(), "30");
    const Recording fast = record();
    EXPECT_EQ(fast.config.microSecPerFrame, 33333u);
    EXPECT_NEAR(headerRate(fast.result.file), 30.0, 0.01) << fast.result.file;

    EXPECT_EQ(settingsDialogRate(QStringLiteral("10")), "30");
    EXPECT_EQ(formatDialogRate(), "10 張/秒");
    // The format dialog has made the window anew: it starts with the rate chosen last.
    EXPECT_EQ(settingsDialogRate(), "10");
    const Recording slow = record(3);
    EXPECT_EQ(slow.config.microSecPerFrame, 100000u);
    EXPECT_NEAR(headerRate(slow.result.file), 10.0, 0.01) << slow.result.file;
}

} // namespace
} // namespace devicechoices
