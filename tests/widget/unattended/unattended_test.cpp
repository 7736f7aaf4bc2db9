// What a recorder without a window relies on: the status line of a service counts every frame
// across file cuts, no box can wait for an answer, and the camera and sound named on the
// command line are found as the dialogs list them.
#include "support/event_loop_wait.h"
#include "support/form_fixture.h"

#include "capture/capture_messages.h"
#include "capture/free_space_watch.h"
#include "no_questions.h"
#include "service_status.h"
#include "startup/device_choices.h"

#include <QMessageBox>
#include <QTemporaryDir>

using namespace capture;
using formtest::FormTest;

namespace {

using ServiceStatusLine = FormTest;

TEST_F(ServiceStatusLine, CountsFramesAndDropsSinceTheLastLineAcrossFileCuts)
{
    auto* window = openDevice();
    QTemporaryDir folder;
    app::ServiceStatus status(*form, folder.path(), std::chrono::hours(1));
    auto show = [&](std::uint32_t capturing, std::uint32_t frames, std::uint32_t drops, const char* file) {
        window->status.fCapturingNow = capturing;
        window->status.dwCurrentVideoFrame = frames;
        window->status.dwCurrentVideoFramesDropped = drops;
        window->captureFile = file;
    };
    // A file ends as the window reports it: its final figures shown, then the report.
    auto end = [&](int id, std::uint32_t frames, std::uint32_t drops, const char* file) {
        show(0, frames, drops, file);
        form->CaptureStatus(id, file);
    };

    // The free space is asked off the window's thread: its first answer comes before the lines.
    ASSERT_TRUE(testsupport::waitInEventLoop(
        [&] { return capture::freeBytesWithoutWaiting(folder.path().toStdString()).has_value(); }, 10000));
    show(1, 100, 1, "/c/a.avi");
    EXPECT_TRUE(status.takeLine().startsWith("status: file /c/a.avi, 100 frames and 1 dropped since the last line, "));
    // a.avi reaches its length at 150 frames (monitoring's own ending); b.avi has 40 so far.
    end(kCapStatusEndedAtTimeLimit, 150, 2, "/c/a.avi");
    show(1, 40, 0, "/c/b.avi");
    EXPECT_TRUE(status.takeLine().contains("file /c/b.avi, 90 frames and 1 dropped"));
    // Two cuts between lines, each way a file ends counted: c.avi whole, d.avi begun.
    end(kCapStatusEndedAtTimeLimit, 60, 0, "/c/b.avi");
    end(kCapStatusEndedWriteError, 30, 3, "/c/c.avi");
    show(1, 5, 0, "/c/d.avi");
    const QString line = status.takeLine();
    EXPECT_TRUE(line.contains("file /c/d.avi, 55 frames and 3 dropped")) << line.toStdString();
    EXPECT_TRUE(line.contains(" GB free in " + folder.path())) << line.toStdString();
    // A line between two files names the one just ended and counts its rest.
    end(kCapStatusEndedAtTimeLimit, 45, 1, "/c/d.avi");
    EXPECT_TRUE(status.takeLine().startsWith("status: file /c/d.avi, 40 frames and 1 dropped"));
    // Stopped as asked: the last file still counts.
    show(1, 10, 0, "/c/e.avi");
    end(kCapStatusRecordingSaved, 12, 0, "/c/e.avi");
    EXPECT_TRUE(status.takeLine().startsWith("status: file /c/e.avi, 12 frames and 0 dropped"));
    // Waiting (nothing records): no file, nothing counted.
    EXPECT_TRUE(status.takeLine().startsWith("status: file none, 0 frames and 0 dropped"));
}

TEST_F(ServiceStatusLine, AStallIsInTheStatusBarTheLogAndEveryLineUntilItEnds)
{
    openDevice();
    QTemporaryDir folder;
    app::ServiceStatus status(*form, folder.path(), std::chrono::hours(1));
    QStringList warnings;
    QObject::connect(form.get(), &TForm1::noticeShown, [&](const QString& text) { warnings << text; });
    const QString began = QStringLiteral("寫入停頓：磁碟超過 2 秒沒回應");
    form->CaptureStatus(kCapStatusStallStarted, began);
    EXPECT_EQ(bar().panelText(2), began);
    EXPECT_TRUE(status.takeLine().endsWith(", stalled: " + began));
    EXPECT_TRUE(status.takeLine().endsWith(", stalled: " + began)); // until it ends
    form->CaptureStatus(kCapStatusStallEnded, QStringLiteral("寫入停頓結束：共 40 秒"));
    EXPECT_EQ(bar().panelText(2), QStringLiteral("寫入停頓結束：共 40 秒"));
    EXPECT_FALSE(status.takeLine().contains("stalled"));
    EXPECT_EQ(warnings, QStringList({began, QStringLiteral("寫入停頓結束：共 40 秒")}));
}

TEST(NoQuestions, EveryBoxClosesUnansweredAndExecReturns)
{
    QObject owner;
    app::closeEveryDialogUnseen(&owner);
    QMessageBox question(QMessageBox::Question, "recorder", "確定？", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_NE(question.exec(), QMessageBox::Ok);
    QDialog dialog;
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST(DeviceChoicesFromCommandLine, FindsCamerasAndSoundsAsTheDialogsListThem)
{
    const std::vector<capwindow::DeviceEntry> cameras = {
        {"/dev/video0", "USB Camera"}, {"/dev/video2", "USB Camera"}, {"/dev/video4", "Door"}, {"test-pattern", "測試圖樣 (內建)"}};
    std::vector<bool> toneAsked;
    auto sounds = [&](bool hasTone) {
        toneAsked.push_back(hasTone);
        capwindow::SoundChoice none, mic, tone;
        none.kind = capwindow::SoundChoice::Kind::None;
        none.description = "無";
        mic.kind = capwindow::SoundChoice::Kind::Input;
        mic.input = "alsa_input.usb-mic";
        mic.description = "USB Mic";
        tone.kind = capwindow::SoundChoice::Kind::TestTone;
        tone.description = "tone";
        return hasTone ? std::vector{none, mic, tone} : std::vector{none, mic};
    };
    struct Case {
        const char* camera;
        const char* sound;
        bool noSound;
        const char* key;     // the camera chosen ("" none)
        const char* input;   // the sound chosen, by description ("" none)
        const char* error;   // a part of the error ("" none)
    };
    const Case cases[] = {
        {"Door", "", false, "/dev/video4", "", ""},
        {"/dev/video2", "USB Mic", false, "/dev/video2", "USB Mic", ""},
        {"", "alsa_input.usb-mic", false, "", "USB Mic", ""},
        {"測試圖樣 (內建)", "tone", false, "test-pattern", "tone", ""},
        {"Door", "tone", false, "", "", "找不到聲音輸入「tone」"}, // only the test pattern has a tone
        {"", "", true, "", "無", ""},
        {"USB Camera", "", false, "", "", "請改用裝置路徑"},
        {"Window", "", false, "", "", "找不到攝影機「Window」。可用的攝影機：\n  /dev/video0\n  /dev/video2\n  Door\n"},
        {"", "Speaker", false, "", "", "可選的聲音：\n  無\n  USB Mic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " / " + c.sound);
        app::StartOptions options;
        options.camera = QString::fromUtf8(c.camera);
        options.sound = QString::fromUtf8(c.sound);
        options.noSound = c.noSound;
        const startup::ChoiceResult found = startup::findDeviceChoices(options, cameras, "/dev/video0", sounds);
        EXPECT_TRUE(found.error.contains(QString::fromUtf8(c.error))) << found.error.toStdString();
        if (*c.error)
            continue;
        EXPECT_TRUE(found.error.isEmpty()) << found.error.toStdString();
        EXPECT_EQ(found.choices.cameraKey, c.key);
        EXPECT_EQ(found.choices.sound ? found.choices.sound->description : "", c.input);
    }
}

TEST(DeviceChoicesFromCommandLine, EveryListedTextChoosesTheEntryItStandsFor)
{
    const std::vector<capwindow::DeviceEntry> cameras = {
        {"/dev/video0", "USB Camera"}, {"/dev/video2", "USB Camera"}, {"/dev/video4", "Door"}, {"test-pattern", "測試圖樣 (內建)"}};
    auto input = [](const char* name, const char* description) {
        capwindow::SoundChoice sound;
        sound.kind = capwindow::SoundChoice::Kind::Input;
        sound.input = name;
        sound.description = description;
        return sound;
    };
    // Two microphones of one model: the second is reached by the server's name for it.
    const std::vector<capwindow::SoundChoice> sounds = {input("usb-1", "USB Mic"), input("usb-2", "USB Mic"),
                                                        input("builtin", "Built-in")};
    auto soundsFor = [&](bool) { return sounds; };

    app::StartOptions list;
    list.listing = app::Listing::Cameras;
    const QStringList cameraLines = startup::listFor(list, cameras, "/dev/video0", soundsFor).listing;
    EXPECT_EQ(cameraLines, QStringList({"/dev/video0", "/dev/video2", "Door", "測試圖樣 (內建)"}));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        app::StartOptions options;
        options.camera = cameraLines[qsizetype(i)];
        EXPECT_EQ(startup::findDeviceChoices(options, cameras, "/dev/video0", soundsFor).choices.cameraKey, cameras[i].key);
    }
    list.listing = app::Listing::Sounds;
    list.camera = QStringLiteral("Door");
    const QStringList soundLines = startup::listFor(list, cameras, "/dev/video0", soundsFor).listing;
    EXPECT_EQ(soundLines, QStringList({"USB Mic", "usb-2", "Built-in"}));
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        app::StartOptions options;
        options.sound = soundLines[qsizetype(i)];
        const startup::ChoiceResult found = startup::findDeviceChoices(options, cameras, "/dev/video0", soundsFor);
        ASSERT_TRUE(found.choices.sound) << found.error.toStdString();
        EXPECT_EQ(found.choices.sound->input, sounds[i].input);
    }
}

} // namespace
