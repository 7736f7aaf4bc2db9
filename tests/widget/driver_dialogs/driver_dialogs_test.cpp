// The driver dialogs: what each returns or applies when accepted, and that cancelling
// changes nothing.
#include "support/child_control.h"
#include "support/modal_driver.h"

#include "capwindow/dialogs/driver_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace capwindow;
using testsupport::ModalWatch;

namespace {

using testsupport::ctl;

// Clicks the real button instead of calling accept(), so the dialog's own wiring is exercised. A
// click on a disabled button does nothing in Qt, so a dialog that wrongly disabled OK would not be
// accepted this way.
void pressOk(QDialog& d) { ctl<QDialogButtonBox>(d, "buttons")->button(QDialogButtonBox::Ok)->click(); }
void pressCancel(QDialog& d) { ctl<QDialogButtonBox>(d, "buttons")->button(QDialogButtonBox::Cancel)->click(); }

// Runs `act` on the dialog once it is shown modally, inside `run`.
template <typename Run>
auto drive(const std::function<void(QDialog&)>& act, Run run)
{
    // The watch has to exist before run() is called, because run() blocks in the dialog's modal
    // loop until it is closed. For the same reason `act` must end by closing the dialog.
    auto watch = ModalWatch::forWidget<QDialog>(act);
    return run();
}

// The texts in the order shown, so that comparisons check the order of the entries too.
std::vector<QString> items(QComboBox* box)
{
    std::vector<QString> out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(box->itemText(i));
    return out;
}

// Intervals are in microseconds per frame: 33333 is shown as 30 per second, 66666 as 15 and 133333
// as 7.5. The tests select by position, so the order of the entries matters: the first YUYV size
// is 640 x 480, the first RGB24 size 160 x 120.
const std::vector<FormatOption> kOffered = {
    {PixelFormat::YUYV, 640, 480, {33333, 66666}},
    {PixelFormat::YUYV, 320, 240, {33333, 66666, 133333}},
    {PixelFormat::MJPEG, 1280, 720, {33333}},
    {PixelFormat::RGB24, 160, 120, {}}, // any interval
    {PixelFormat::RGB24, 1920, 1080, {33333}, "Bayer RGGB"}, // demosaiced by the driver
};

// The list of cameras as id and shown name, followed by the id of the one in use. The dialog shows
// the names but returns the id.
const CameraChoice kCameras = {{{"/dev/video0", "USB Camera (/dev/video0)"}, {"test-pattern", "測試圖樣 (內建)"}},
                               "/dev/video0"};

// The current interval of 66666 is the second of the three offered for 320 x 240, hence rate index
// 1. The test then moves to 640 x 480 and its first rate, 33333, and expects exactly that back.
TEST(VideoFormatDialog, OpensOnTheCurrentFormatAndReturnsTheChoice)
{
    const VideoFormat current{PixelFormat::YUYV, 320, 240, 66666};
    std::vector<QString> sizes, rates;
    auto chosen = drive([&](QDialog& d) {
        auto* size = ctl<QComboBox>(d, "sizeBox");
        sizes = items(size);
        EXPECT_EQ(size->currentText(), "320 x 240");
        // Collected before the size changes, because the rates belong to the size: 320 x 240
        // offers three, 640 x 480 only two.
        rates = items(ctl<QComboBox>(d, "rateBox"));
        EXPECT_EQ(ctl<QComboBox>(d, "rateBox")->currentIndex(), 1); // 15 per second, as now
        // The size goes first and the rate after it, since the rate index refers to the list of
        // the selected size.
        size->setCurrentIndex(0);                                   // 640 x 480
        ctl<QComboBox>(d, "rateBox")->setCurrentIndex(0);           // 30 per second
        pressOk(d);
    }, [&] { return runVideoFormatDialog(nullptr, kCameras, kOffered, current); });
    EXPECT_EQ(sizes, (std::vector<QString>{"640 x 480", "320 x 240"}));
    EXPECT_EQ(rates, (std::vector<QString>{"30 張/秒", "15 張/秒", "7.5 張/秒"}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->camera, "/dev/video0");
    EXPECT_EQ(chosen->format, (VideoFormat{PixelFormat::YUYV, 640, 480, 33333}));
    EXPECT_TRUE(chosen->rateChosen);
}

TEST(VideoFormatDialog, AnotherPixelFormatListsItsOwnSizesAndKeepsTheIntervalWhenAnyIsTaken)
{
    const VideoFormat current{PixelFormat::YUYV, 320, 240, 100000};
    auto chosen = drive([&](QDialog& d) {
        auto* format = ctl<QComboBox>(d, "formatBox");
        // Looked up by the stored enum value, so the test depends neither on the position nor on
        // the wording of the format's entry.
        format->setCurrentIndex(format->findData(static_cast<int>(PixelFormat::RGB24)));
        // Only the two RGB24 sizes may be listed. The second has a driver-side source format,
        // which is added to its text so the user can see that the picture is converted.
        EXPECT_EQ(items(ctl<QComboBox>(d, "sizeBox")),
                  (std::vector<QString>{"160 x 120", "1920 x 1080（攝影機送 Bayer RGGB）"}));
        EXPECT_FALSE(ctl<QComboBox>(d, "rateBox")->isEnabled());
        pressOk(d);
    }, [&] { return runVideoFormatDialog(nullptr, kCameras, kOffered, current); });
    ASSERT_TRUE(chosen);
    // The interval of 100000 appears in no option. It survives because 160 x 120 lists no
    // intervals of its own, so the current one is carried over instead of being replaced.
    EXPECT_EQ(chosen->format, (VideoFormat{PixelFormat::RGB24, 160, 120, 100000}));
    EXPECT_FALSE(chosen->rateChosen) << "no rate was offered for this size";
}

// Two ways to get an empty result: the user cancels after changing something, or there is neither
// a camera nor a format to choose.
TEST(VideoFormatDialog, CancelAndNothingOfferedReturnNothing)
{
    const VideoFormat current{};
    auto cancelled = drive([&](QDialog& d) {
        ctl<QComboBox>(d, "sizeBox")->setCurrentIndex(0);
        pressCancel(d);
    }, [&] { return runVideoFormatDialog(nullptr, kCameras, kOffered, current); });
    EXPECT_FALSE(cancelled);

    auto empty = drive([&](QDialog& d) {
        // A disabled OK button is only the first barrier. The accept() below bypasses it, so the
        // function itself must also return nothing when there was nothing to select.
        EXPECT_FALSE(ctl<QDialogButtonBox>(d, "buttons")->button(QDialogButtonBox::Ok)->isEnabled());
        d.accept(); // even forced, nothing comes back
    }, [&] { return runVideoFormatDialog(nullptr, {}, {}, current); });
    EXPECT_FALSE(empty);
}

// The formats listed are those of the camera in use. Once another camera is picked they no longer
// apply, so the result carries the new camera's id together with the format passed in.
TEST(VideoFormatDialog, OffersEveryCameraByNameAndAnotherOneComesBackWithTheFormatUntouched)
{
    const VideoFormat current{PixelFormat::YUYV, 320, 240, 66666};
    std::vector<QString> names;
    auto chosen = drive([&](QDialog& d) {
        auto* camera = ctl<QComboBox>(d, "cameraBox");
        names = items(camera);
        EXPECT_EQ(camera->currentIndex(), 0);
        // isVisibleTo asks whether the note would show whenever the dialog does, so the answer
        // does not depend on the dialog's own visibility.
        EXPECT_FALSE(ctl<QWidget>(d, "otherCameraNote")->isVisibleTo(&d));
        // This choice must be dropped: the format expected below is still 320 x 240 at 66666, not
        // 640 x 480, because the camera is changed afterwards.
        ctl<QComboBox>(d, "sizeBox")->setCurrentIndex(0); // 640 x 480 of this camera ...
        camera->setCurrentIndex(1);                       // ... then another camera
        EXPECT_FALSE(ctl<QComboBox>(d, "formatBox")->isEnabled()) << "the formats are this camera's";
        EXPECT_FALSE(ctl<QComboBox>(d, "sizeBox")->isEnabled());
        EXPECT_TRUE(ctl<QWidget>(d, "otherCameraNote")->isVisibleTo(&d));
        pressOk(d);
    }, [&] { return runVideoFormatDialog(nullptr, kCameras, kOffered, current); });
    EXPECT_EQ(names, (std::vector<QString>{"USB Camera (/dev/video0)", "測試圖樣 (內建)"}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->camera, "test-pattern");
    EXPECT_EQ(chosen->format, current);
    EXPECT_FALSE(chosen->rateChosen);

    // Without a camera in use (the first one was busy): the names alone, OK once one is picked.
    const CameraChoice none{kCameras.cameras, ""};
    // No formats are offered, as in the case above where OK stays disabled. Here OK is enabled,
    // because there are cameras to pick from and picking one is a complete answer.
    auto picked = drive([&](QDialog& d) {
        auto* ok = ctl<QDialogButtonBox>(d, "buttons")->button(QDialogButtonBox::Ok);
        EXPECT_EQ(ctl<QComboBox>(d, "cameraBox")->currentIndex(), 0);
        EXPECT_TRUE(ok->isEnabled()) << "the first camera is a choice of its own";
        ctl<QComboBox>(d, "cameraBox")->setCurrentIndex(1);
        pressOk(d);
    }, [&] { return runVideoFormatDialog(nullptr, none, {}, VideoFormat{}); });
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->camera, "test-pattern");
}

// Copying stores the frames as the source sends them, so a copying codec can be listed only for a
// source already in that format: YUYV gets neither, MJPEG and H264 one each.
TEST(CompressionDialog, OffersCopyingOnlyTheFramesTheSourceCompresses)
{
    const struct {
        PixelFormat source;
        bool jpeg, h264;
    } cases[] = {{PixelFormat::YUYV, false, false}, {PixelFormat::MJPEG, true, false}, {PixelFormat::H264, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.source));
        bool jpeg = false, h264 = false;
        drive([&](QDialog& d) {
            // findData returns -1 for an entry that is not in the box, so a result of 0 or more
            // means the codec is offered. The answers are kept in outer variables because the
            // dialog is gone once drive returns.
            jpeg = ctl<QComboBox>(d, "codecBox")->findData(static_cast<int>(Codec::MjpegCopy)) >= 0;
            h264 = ctl<QComboBox>(d, "codecBox")->findData(static_cast<int>(Codec::H264Copy)) >= 0;
            pressCancel(d);
        }, [&] { return runCompressionDialog(nullptr, {}, c.source, {}); });
        EXPECT_EQ(jpeg, c.jpeg);
        EXPECT_EQ(h264, c.h264);
    }
}

// Which settings are enabled follows the codec: Motion JPEG uses the quality but no key frame
// distance, MPEG-4 uses both. The key frame box is therefore set only after the codec has been
// switched.
TEST(CompressionDialog, ReturnsTheCodecAndItsSettings)
{
    const CompressionSettings current{Codec::Mjpeg, 85, 15};
    auto chosen = drive([&](QDialog& d) {
        auto* codec = ctl<QComboBox>(d, "codecBox");
        EXPECT_EQ(codec->currentData().toInt(), static_cast<int>(Codec::Mjpeg));
        EXPECT_TRUE(ctl<QSlider>(d, "qualitySlider")->isEnabled());
        EXPECT_FALSE(ctl<QSpinBox>(d, "keyFrameBox")->isEnabled());
        codec->setCurrentIndex(codec->findData(static_cast<int>(Codec::Mpeg4)));
        EXPECT_TRUE(ctl<QSpinBox>(d, "keyFrameBox")->isEnabled());
        ctl<QSlider>(d, "qualitySlider")->setValue(60);
        ctl<QSpinBox>(d, "keyFrameBox")->setValue(30);
        pressOk(d);
    }, [&] { return runCompressionDialog(nullptr, current, PixelFormat::YUYV, {}); });
    ASSERT_TRUE(chosen);
    CompressionSettings expected{Codec::Mpeg4, 60, 30};
    // Changing the codec in the box counts as the user's choice. The whole structure is compared,
    // so fields that the test did not touch must come back unchanged as well.
    expected.codecChosen = true;
    EXPECT_EQ(*chosen, expected);
}

// H.264's speed step and hardware box are for H.264 alone; the date and time can be asked
// for every codec but the copying ones, which say why not.
TEST(CompressionDialog, ReturnsH264sStepAndTheDateAndTimeWhereTheyApply)
{
    CompressionSettings current;
    // Starts on a copying codec, with an MJPEG source below so that it is really offered. That way
    // the test sees the controls disabled first and then enabled by the switch to H.264.
    current.codec = Codec::MjpegCopy;
    auto chosen = drive([&](QDialog& d) {
        auto* codec = ctl<QComboBox>(d, "codecBox");
        auto* speed = ctl<QComboBox>(d, "speedBox");
        auto* stamp = ctl<QCheckBox>(d, "timestampBox");
        EXPECT_FALSE(speed->isEnabled());
        EXPECT_FALSE(ctl<QCheckBox>(d, "hardwareBox")->isEnabled());
        EXPECT_FALSE(stamp->isEnabled());
        // The note explains why the date and time cannot be asked for, so it is present exactly
        // while the check box is disabled: shown for the copying codec, hidden again for H.264.
        EXPECT_FALSE(ctl<QLabel>(d, "timestampNote")->isHidden());
        codec->setCurrentIndex(codec->findData(static_cast<int>(Codec::H264)));
        EXPECT_TRUE(speed->isEnabled());
        EXPECT_TRUE(ctl<QSlider>(d, "qualitySlider")->isEnabled());
        EXPECT_FALSE(ctl<QSpinBox>(d, "keyFrameBox")->isEnabled());
        EXPECT_TRUE(stamp->isEnabled());
        EXPECT_TRUE(ctl<QLabel>(d, "timestampNote")->isHidden());
        // The corner depends on two conditions, a codec that allows the stamp and the stamp being
        // ticked. Here only the first holds; it becomes available after setChecked(true) below.
        EXPECT_FALSE(ctl<QComboBox>(d, "cornerBox")->isEnabled());
        speed->setCurrentIndex(speed->findData(static_cast<int>(H264Speed::Fastest)));
        ctl<QCheckBox>(d, "hardwareBox")->setChecked(false);
        stamp->setChecked(true);
        auto* corner = ctl<QComboBox>(d, "cornerBox");
        EXPECT_TRUE(corner->isEnabled());
        corner->setCurrentIndex(corner->findData(static_cast<int>(Corner::BottomRight)));
        pressOk(d);
    }, [&] { return runCompressionDialog(nullptr, current, PixelFormat::MJPEG, {}); });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->codec, Codec::H264);
    EXPECT_EQ(chosen->h264Speed, H264Speed::Fastest);
    EXPECT_FALSE(chosen->h264Hardware);
    EXPECT_TRUE(chosen->timestamp);
    EXPECT_EQ(chosen->timestampCorner, Corner::BottomRight);
}

// Until the user picks a codec, the codec follows the source (a JPEG camera's frames are
// copied); picking one, even the one shown, makes it the user's choice from then on.
TEST(CompressionDialog, TheCodecBecomesTheUsersOnlyWhenPicked)
{
    // Each row gives the flag before, what the user does, and the flag expected after OK.
    // Accepting the dialog or changing another setting must not set it, and a flag already set
    // must not be cleared.
    const struct {
        const char* what;
        bool chosenBefore;
        std::function<void(QDialog&)> act;
        bool chosenAfter;
    } cases[] = {
        {"nothing touched", false, [](QDialog&) {}, false},
        {"only the quality", false, [](QDialog& d) { ctl<QSlider>(d, "qualitySlider")->setValue(50); }, false},
        {"another codec", false,
         [](QDialog& d) {
             auto* codec = ctl<QComboBox>(d, "codecBox");
             codec->setCurrentIndex(codec->findData(static_cast<int>(Codec::Ffv1)));
         },
         true},
        {"the one shown, picked again", false,
         [](QDialog& d) {
             auto* codec = ctl<QComboBox>(d, "codecBox");
             // Selecting the index already shown would emit no change signal in Qt. activated is
             // the signal a combo box sends when the user picks an entry, even the same one, so it
             // is emitted directly to imitate that.
             emit codec->activated(codec->currentIndex());
         },
         true},
        {"picked before", true, [](QDialog&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompressionSettings current{Codec::MjpegCopy, 85, 15};
        current.codecChosen = c.chosenBefore;
        auto chosen = drive([&](QDialog& d) {
            // Every case starts on JPEG copying, which the MJPEG source allows, so a change in the
            // flag comes from the action alone and not from a fallback to another codec.
            EXPECT_EQ(ctl<QComboBox>(d, "codecBox")->currentData().toInt(), static_cast<int>(Codec::MjpegCopy));
            c.act(d);
            pressOk(d);
        }, [&] { return runCompressionDialog(nullptr, current, PixelFormat::MJPEG, {}); });
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->codecChosen, c.chosenAfter);
    }
}

TEST(CompressionDialog, AKeptJpegChoiceFallsBackToMotionJpegForOtherSourcesAndCancelReturnsNothing)
{
    // The same settings are used twice: with a YUYV source, where copying is not offered and
    // Motion JPEG takes its place, and with an MJPEG source, where copying remains possible but
    // the dialog is cancelled.
    const CompressionSettings current{Codec::MjpegCopy, 85, 15};
    auto fallback = drive([&](QDialog& d) { pressOk(d); },
                          [&] { return runCompressionDialog(nullptr, current, PixelFormat::YUYV, {}); });
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->codec, Codec::Mjpeg);

    auto cancelled = drive([&](QDialog& d) {
        ctl<QSlider>(d, "qualitySlider")->setValue(10);
        pressCancel(d);
    }, [&] { return runCompressionDialog(nullptr, current, PixelFormat::MJPEG, {}); });
    EXPECT_FALSE(cancelled);
}

TEST(CompressionDialog, ChoosesTheSoundItsRateAndChannelsAndKeepsAnUnlistedCurrentInput)
{
    // The three are passed to the dialog in this order, so index 0 is no sound, 1 the test tone
    // and 2 the microphone.
    SoundChoice none, tone, mic;
    none.kind = SoundChoice::Kind::None;
    none.description = "無";
    tone.kind = SoundChoice::Kind::TestTone;
    tone.description = "測試音";
    mic.kind = SoundChoice::Kind::Input;
    mic.input = "alsa_input.usb-cam";
    mic.description = "USB 攝影機麥克風";
    CompressionSettings current;
    current.sound = tone;

    auto chosen = drive([&](QDialog& d) {
        auto* source = ctl<QComboBox>(d, "soundBox");
        EXPECT_EQ(source->currentText(), QStringLiteral("測試音"));
        // Rate and channels are disabled for no sound and must come back when a real source is
        // picked, so the test goes from the tone through none to the microphone.
        source->setCurrentIndex(0); // none: rate and channels do not apply
        EXPECT_FALSE(ctl<QComboBox>(d, "soundRateBox")->isEnabled());
        source->setCurrentIndex(2);
        EXPECT_TRUE(ctl<QComboBox>(d, "soundRateBox")->isEnabled());
        auto* rate = ctl<QComboBox>(d, "soundRateBox");
        rate->setCurrentIndex(rate->findData(44100u));
        // The first channel entry stands for one channel, as the check on the result shows.
        ctl<QComboBox>(d, "soundChannelsBox")->setCurrentIndex(0);
        pressOk(d);
    }, [&] { return runCompressionDialog(nullptr, current, PixelFormat::YUYV, {none, tone, mic}); });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->sound.kind, SoundChoice::Kind::Input);
    EXPECT_EQ(chosen->sound.input, "alsa_input.usb-cam");
    EXPECT_EQ(chosen->sound.format.sampleRate, 44100u);
    EXPECT_EQ(chosen->sound.format.channels, 1u);

    // The input chosen earlier is gone from the server's list now: it stays offered, chosen.
    current.sound = mic;
    // Only none and tone are offered now, while the current choice is the microphone. Accepting
    // the dialog untouched must not silently change the sound to something else, so the returned
    // choice has to equal `mic` in full.
    auto kept = drive([&](QDialog& d) { pressOk(d); },
                      [&] { return runCompressionDialog(nullptr, current, PixelFormat::YUYV, {none, tone}); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sound, mic);
}

// A driver with an input choice and one control of each kind that records what it is told.
class FakeDriver : public Driver {
public:
    // After the kind come minimum, maximum, step, default and current value. Each control's
    // default differs from its value (128 and 100, 1 and 0, 0 and 2), so the tests can tell a
    // reset from a restore.
    FakeDriver()
    {
        controls_ = {
            {1, "亮度", ControlInfo::Kind::Integer, 0, 255, 1, 128, 100, {}},
            {2, "自動白平衡", ControlInfo::Kind::Boolean, 0, 1, 1, 1, 0, {}},
            {3, "電源頻率", ControlInfo::Kind::Menu, 0, 2, 1, 0, 2, {"關閉", "", "60 Hz"}},
        };
    }
    std::string name() const override { return "fake"; }
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    std::vector<FormatOption> formats() const override { return {}; }
    VideoFormat format() const override { return {}; }
    bool setFormat(const VideoFormat&) override { return true; }
    std::vector<InputInfo> inputs() const override { return {{0, "Camera"}, {1, "Composite"}}; }
    int input() const override { return input_; }
    // The call is recorded before it may be refused, so `calls` holds attempts and not only
    // successes. A refusal leaves input_ as it was, which is what the dialog must then show.
    bool setInput(int index) override
    {
        calls.push_back({-1, index});
        if (refuseInput)
            return false;
        input_ = index;
        return true;
    }
    std::vector<ControlInfo> controls() const override { return controls_; }
    // Stores the value as given, without checking it against the control's range. An unknown id is
    // recorded and answered with true, but changes no control.
    bool setControl(std::uint32_t id, std::int32_t value) override
    {
        calls.push_back({static_cast<int>(id), value});
        for (auto& c : controls_)
            if (c.id == id)
                c.value = value;
        return true;
    }
    bool start(DriverCallbacks, int) override { return true; }
    void stop() override {}
    bool isStreaming() const override { return false; }

    // Reads what the driver now holds, whatever the dialog shows. The -1 for an unknown id lies
    // outside the range of every control above, so it cannot pass for a real value.
    std::int32_t value(std::uint32_t id) const
    {
        for (const auto& c : controls_)
            if (c.id == id)
                return c.value;
        return -1;
    }

    // Kept in the order of the calls, inputs and controls together, so a test can check the
    // sequence across both. The -1 cannot clash with a control, whose ids are 1 to 3.
    std::vector<std::pair<int, int>> calls; // (control id or -1 for the input, value)
    bool refuseInput = false;

private:
    std::vector<ControlInfo> controls_;
    int input_ = 0;
};

// The source dialog works on the driver directly and returns nothing, so the test reads the
// driver's record. Its widgets are found by control id: control_1 is the slider, control_2 the
// check box, control_3 the menu.
TEST(VideoSourceDialog, AppliesEachChangeAtOnceAndKeepsThemOnOk)
{
    FakeDriver driver;
    std::vector<std::pair<int, int>> whileOpen;
    QStringList menu;
    drive([&](QDialog& d) {
        auto* power = ctl<QComboBox>(d, "control_3");
        for (int i = 0; i < power->count(); ++i)
            menu << power->itemText(i);
        EXPECT_EQ(power->currentText(), "60 Hz");
        ctl<QSlider>(d, "control_1")->setValue(200);
        ctl<QCheckBox>(d, "control_2")->setChecked(true);
        // The box's entry 0 is also menu index 0 here, but the two need not agree: with one menu
        // index left out, "60 Hz" is the second entry while its value is 2.
        power->setCurrentIndex(0);
        ctl<QComboBox>(d, "inputBox")->setCurrentIndex(1);
        // Copied while the dialog is still open, which proves that the changes reached the driver
        // without waiting for OK. Comparing it with the full record afterwards shows that OK sends
        // nothing again.
        whileOpen = driver.calls;
        pressOk(d);
    }, [&] { runVideoSourceDialog(nullptr, driver); return 0; });
    EXPECT_EQ(menu, (QStringList{"關閉", "60 Hz"})); // the skipped index is not offered
    EXPECT_EQ(whileOpen, (std::vector<std::pair<int, int>>{{1, 200}, {2, 1}, {3, 0}, {-1, 1}}));
    EXPECT_EQ(driver.calls, whileOpen); // nothing more on OK
    EXPECT_EQ(driver.input(), 1);
}

// Reset writes the defaults to the driver at once, so cancelling has to undo it by writing back
// the values found on opening: 128, 1 and 0 return to 100, 0 and 2.
TEST(VideoSourceDialog, ResetSetsTheDefaultsAndCancelPutsBackWhatWasThere)
{
    FakeDriver driver;
    std::vector<int> afterReset;
    drive([&](QDialog& d) {
        // The input is changed as well, so that cancelling is checked for the input and the
        // controls together; it must return to 0.
        ctl<QComboBox>(d, "inputBox")->setCurrentIndex(1);
        ctl<QPushButton>(d, "resetButton")->click();
        // Taken from the driver between the click and the cancel, the only moment when the
        // defaults are in force.
        afterReset = {driver.value(1), driver.value(2), driver.value(3)};
        pressCancel(d);
    }, [&] { runVideoSourceDialog(nullptr, driver); return 0; });
    EXPECT_EQ(afterReset, (std::vector<int>{128, 1, 0}));
    EXPECT_EQ(driver.value(1), 100);
    EXPECT_EQ(driver.value(2), 0);
    EXPECT_EQ(driver.value(3), 2);
    EXPECT_EQ(driver.input(), 0);
}

TEST(VideoSourceDialog, ARefusedInputShowsTheDriversInputAgain)
{
    FakeDriver driver;
    driver.refuseInput = true;
    QString shown;
    drive([&](QDialog& d) {
        auto* input = ctl<QComboBox>(d, "inputBox");
        input->setCurrentIndex(1);
        // Read immediately after the selection, with no event loop in between: the box must
        // already have gone back to the driver's input by the time setCurrentIndex returns.
        shown = input->currentText();
        pressOk(d);
    }, [&] { runVideoSourceDialog(nullptr, driver); return 0; });
    EXPECT_EQ(shown, "Camera");
    // Accepting the dialog must not try to force the refused input through; the driver stays on
    // input 0.
    EXPECT_EQ(driver.input(), 0);
}

} // namespace
