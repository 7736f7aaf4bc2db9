// Single recordings: the start command's status text, repaint and setup exchange; F1/F4
// from anywhere in the window; the save dialog for the recording file.
#include "support/form_fixture.h"

#include "capture/capture_messages.h"
#include "capture/capture_ops.h"
#include "save_dialog_settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace capture;
using formtest::FormTest;
using formtest::waitFor;
using formtest::whenModalShows;
using platform::UINT;
using platform::WPARAM;
using Messages = std::vector<UINT>;

namespace {

// The start hands the window the single-recording file again: after monitoring it holds a
// segment's name, which a recording must never go into.
const Messages startMessages{WM_CAP_GET_SEQUENCE_SETUP, WM_CAP_SET_SEQUENCE_SETUP, WM_CAP_FILE_SET_CAPTURE_FILEA,
                             WM_CAP_SEQUENCE};

using RecordingCommands = FormTest;

TEST_F(RecordingCommands, StartShowsRecordingRepaintsAndChangesOnlyTheAbortKey)
{
    auto* window = openDevice();
    // A non-zero pattern in every byte makes a field that the start resets or forgets to carry
    // over show up in the comparisons below.
    std::memset(&window->setup, 0x5A, sizeof window->setup);
    window->setup.vKeyAbort = 27;
    // Copied before the click, so it holds what the window had; the abort key going from 27 to 115
    // is the one difference allowed.
    capture::CAPTUREPARMS expected = window->setup;
    expected.vKeyAbort = 115;

    form->Button6Click();

    EXPECT_EQ(bar().panelText(0), QStringLiteral("錄影中"));
    EXPECT_EQ(bar().forcedRepaints(), 1);
    // This has to be fatal: the checks below index entries 0 and 1 of the log.
    ASSERT_EQ(fakes.messageNumbers(), startMessages);
    // With these two messages wParam is the structure's size in bytes, so the query and the
    // write-back must both give 96.
    EXPECT_EQ(fakes.log()[0].wParam, 96u);
    EXPECT_EQ(fakes.log()[1].wParam, 96u);
    ASSERT_TRUE(fakes.log()[1].setupSent.has_value());
    EXPECT_EQ(std::memcmp(&*fakes.log()[1].setupSent, &expected, sizeof expected), 0);
    // The form's own copy must end up the same as what was sent, not only the message.
    EXPECT_EQ(std::memcmp(&form->CaptureSetup, &expected, sizeof expected), 0);

    // Already showing the text: still repainted at once.
    fakes.clearLog();
    form->Button6Click();
    EXPECT_EQ(bar().forcedRepaints(), 2);
    // The second start queries and writes the setup again instead of relying on what the first one
    // fetched.
    EXPECT_EQ(fakes.messageNumbers(), startMessages);
}

TEST_F(RecordingCommands, AFailedSetupQueryStillStartsAndKeepsTheHeldSetup)
{
    auto* window = openDevice();
    // A result of 0 makes the query fail. The start must then skip the write-back, since it has no
    // fresh setup to send, but still name the file and record.
    window->results[WM_CAP_GET_SEQUENCE_SETUP] = 0;
    form->CaptureSetup.vKeyAbort = 32;
    form->CaptureSetup.wTimeLimit = 300;
    form->Button6Click();
    EXPECT_EQ(fakes.messageNumbers(), (Messages{WM_CAP_GET_SEQUENCE_SETUP, WM_CAP_FILE_SET_CAPTURE_FILEA, WM_CAP_SEQUENCE}));
    // 32 rather than 115 shows that the abort key is changed only after a successful query.
    EXPECT_EQ(form->CaptureSetup.vKeyAbort, 32u);
    EXPECT_EQ(form->CaptureSetup.wTimeLimit, 300u);
}

// The window keeps the name last set, and monitoring sets a segment's: a single recording
// must go to the file chosen for single recordings (else the default), of this window only.
TEST_F(RecordingCommands, StartSendsTheSingleRecordingFileNeverTheLastSegment)
{
    // Presses start and returns the first file name sent during that press alone. The placeholder
    // keeps front() off an empty list and makes a failed comparison readable.
    auto nameSentByStart = [&] {
        fakes.clearLog();
        form->Button6Click();
        const std::vector<std::string> names = fakes.fileNamesSent();
        return names.empty() ? std::string("(none)") : names.front();
    };
    auto* window = openDevice();
    const std::string defaultFile = window->captureFile; // the window's own
    EXPECT_EQ(nameSentByStart(), defaultFile);

    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("take.avi"));
    // Registered before the click, because Button8Click does not come back until its dialog has
    // closed.
    whenModalShows([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        dialog->selectFile(chosen);
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    form->Button8Click();
    // Goes straight to the window, past the form, as monitoring would leave it. The next start
    // gives the right name only if the form sends its own choice again.
    capFileSetCaptureFile(window->handle(), "/monitoring/090507.avi"); // a segment's name
    EXPECT_EQ(nameSentByStart(), chosen.toStdString());

    // A name the window no longer accepts starts nothing, rather than the segment's file.
    window->results[WM_CAP_FILE_SET_CAPTURE_FILEA] = 0;
    // Cleared so that the loop sees this start alone. Other messages may be sent; only the one
    // that begins recording must be absent.
    fakes.clearLog();
    form->Button6Click();
    for (const auto& m : fakes.log())
        EXPECT_NE(m.msg, WM_CAP_SEQUENCE);

    // The chosen file holds for a window made later, until another is chosen.
    window->results.erase(WM_CAP_FILE_SET_CAPTURE_FILEA);
    openDevice();
    EXPECT_EQ(nameSentByStart(), chosen.toStdString());
}

TEST_F(RecordingCommands, StartWithoutADeviceOnlyRepaints)
{
    form->Button6Click();
    EXPECT_EQ(bar().panelText(0), QStringLiteral("未連上裝置"));
    EXPECT_EQ(bar().forcedRepaints(), 1);
    EXPECT_TRUE(fakes.log().empty());
    // Still 0 and not 115: without a device the held setup is left as it was.
    EXPECT_EQ(form->CaptureSetup.vKeyAbort, 0u);
}

TEST_F(RecordingCommands, StopSendsTheStopMessage)
{
    auto* window = openDevice();
    form->Button7Click();
    ASSERT_EQ(fakes.messageNumbers(), Messages{WM_CAP_STOP});
    EXPECT_EQ(fakes.log()[0].window, window->handle());
}

TEST_F(RecordingCommands, F1AndF4WorkWithAnyModifierFromAnyControlAndLeaveTheTextAlone)
{
    openDevice();
    // Keyboard focus needs a shown, active window, so this comes before the setFocus calls.
    showActive();
    const Qt::KeyboardModifiers modifiers[] = {Qt::NoModifier, Qt::ShiftModifier,
                                               Qt::ControlModifier, Qt::AltModifier,
                                               Qt::ShiftModifier | Qt::ControlModifier};
    // Two edits and a button, each with five modifier states, give fifteen rounds. Alt is among
    // them, so Alt+F4 must also send the stop message.
    for (const char* focus : {"Edit1", "Edit2", "Button9"}) {
        QWidget* target = control(focus);
        target->setFocus();
        // Read as a Qt property, so the same line serves controls of different classes.
        const QString textBefore = target->property("text").toString();
        for (Qt::KeyboardModifiers mod : modifiers) {
            SCOPED_TRACE(std::string(focus) + " modifiers " + std::to_string(mod.toInt()));
            fakes.clearLog();
            QTest::keyClick(target, Qt::Key_F1, mod);
            EXPECT_EQ(fakes.messageNumbers(), startMessages);
            fakes.clearLog();
            QTest::keyClick(target, Qt::Key_F4, mod);
            EXPECT_EQ(fakes.messageNumbers(), Messages{WM_CAP_STOP});
        }
        EXPECT_EQ(target->property("text").toString(), textBefore);
    }
    // Other keys reach the control and start nothing.
    edit("Edit1")->setFocus();
    fakes.clearLog();
    QTest::keyClicks(edit("Edit1"), QStringLiteral("x"));
    QTest::keyClick(edit("Edit1"), Qt::Key_F2);
    EXPECT_TRUE(fakes.log().empty());
    EXPECT_TRUE(edit("Edit1")->text().endsWith(QStringLiteral("x")));
}

TEST_F(RecordingCommands, HoldingF1StartsOnceForEveryRepeatedKeyDown)
{
    openDevice();
    showActive();
    edit("Edit1")->setFocus();
    for (int i = 0; i < 4; ++i) {
        // Built by hand to set the auto-repeat flag: false for the first press, true for the next
        // three, with no release between them, as when a key is held.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(edit("Edit1"), &press);
    }
    // Counts only the recording message, because each start also logs the setup and file messages
    // that precede it.
    int sequences = 0;
    for (UINT msg : fakes.messageNumbers())
        sequences += msg == WM_CAP_SEQUENCE;
    EXPECT_EQ(sequences, 4);
}

// The save dialog, driven while it is open in its own modal loop.
class SaveDialog : public FormTest {
protected:
    QTemporaryDir folder;

    // Clicks "set file name" and, once the dialog shows, runs `act` on it.
    void chooseWith(std::function<void(QFileDialog*)> act)
    {
        // `act` must end by accepting or rejecting the dialog, otherwise the click below never
        // returns. Because the click waits, callers may capture locals by reference and check them
        // right afterwards.
        whenModalShows([act](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            act(dialog);
        });
        form->Button8Click();
    }
    // Types the name into the dialog's name field and accepts, as a user does.
    void chooseTyped(const QString& name)
    {
        chooseWith([name](QFileDialog* dialog) {
            // This is the object name inside Qt's own dialog, so the lookup works only while the
            // dialog is Qt's widget version and not the platform's native one.
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(field, nullptr);
            field->setText(name);
            static_cast<QDialog*>(dialog)->accept(); // as the Save button does
        });
    }
};

TEST_F(SaveDialog, CancelSendsNothing)
{
    openDevice();
    chooseWith([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_TRUE(fakes.log().empty());
}

// The whole name, however long; a name typed without ".avi" gets it.
TEST_F(SaveDialog, TheWholeNameGoesToTheCaptureWindowAsTyped)
{
    auto* window = openDevice();
    // The file name alone is 140 + 6 + 4 = 150 bytes in UTF-8, as each of the two Chinese
    // characters takes three; the folder's path comes on top.
    const QString longName = folder.filePath(QString(140, QChar('n')) + QStringLiteral("錄影.avi"));
    const QString noExtension = folder.filePath(QStringLiteral("plain"));
    const QString otherCase = folder.filePath(QStringLiteral("upper.AVI"));
    for (const QString& name : {longName, noExtension, otherCase}) {
        SCOPED_TRACE(name.toStdString());
        fakes.clearLog();
        chooseTyped(name);
        // Choosing a name sends the name and nothing else; no recording starts.
        ASSERT_EQ(fakes.log().size(), 1u);
        EXPECT_EQ(fakes.log()[0].window, window->handle());
        // "plain" becomes "plain.avi", while "upper.AVI" already has the suffix in another case
        // and must not become "upper.AVI.avi".
        const QString expected = name.endsWith(QStringLiteral(".avi"), Qt::CaseInsensitive) ? name : name + ".avi";
        EXPECT_EQ(fakes.log()[0].text, expected.toUtf8().toStdString());
    }
    EXPECT_GT(longName.toUtf8().size(), 128);
}

// Answers the question box that the save dialog opens over itself.
void answerNextQuestion(QMessageBox::StandardButton answer)
{
    // The question appears only later, inside a nested modal loop, where timers still fire. Call
    // this before accepting the dialog; the lambda copies its captures because it outlives this
    // function.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before the click so that no later tick answers a second box, and deleted
            // later because the timer's own handler is still running.
            poll->stop();
            poll->deleteLater();
            box->button(answer)->click();
        }
    });
    poll->start();
}

TEST_F(SaveDialog, AnExistingFileIsReplacedOnlyAfterAYesAndTheNextShowingStartsFromIt)
{
    auto* window = openDevice();
    const QString existing = folder.filePath(QStringLiteral("old.avi"));
    QFile file(existing);
    // An empty file is enough: the dialog asks about replacing as soon as the name exists.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    chooseWith([&](QFileDialog* dialog) {
        // Must be polling before accept(), which waits for the answer to the question.
        answerNextQuestion(QMessageBox::Yes);
        dialog->selectFile(existing);
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(fakes.fileNamesSent(), std::vector<std::string>{existing.toStdString()});
    ASSERT_EQ(fakes.log().size(), 1u);
    EXPECT_EQ(fakes.log()[0].wParam, kCapFileMayReplace);

    // The agreement covers the next recording only.
    fakes.clearLog();
    form->Button6Click();
    form->Button6Click();
    std::vector<WPARAM> replaceFlags;
    for (const auto& m : fakes.log())
        if (m.msg == WM_CAP_FILE_SET_CAPTURE_FILEA) {
            EXPECT_EQ(m.text, existing.toStdString());
            EXPECT_EQ(m.window, window->handle());
            replaceFlags.push_back(m.wParam);
        }
    // Both starts name the same file; the first carries the permission to replace and uses it up,
    // so the second sends 0.
    EXPECT_EQ(replaceFlags, (std::vector<WPARAM>{kCapFileMayReplace, 0}));

    QStringList startedWith;
    QString startFolder;
    chooseWith([&](QFileDialog* dialog) {
        startedWith = dialog->selectedFiles();
        startFolder = dialog->directory().absolutePath();
        // Rejected, so looking at the starting state does not choose a file again.
        dialog->reject();
    });
    EXPECT_EQ(startedWith, QStringList{existing});
    EXPECT_EQ(startFolder, QDir(folder.path()).absolutePath());
}

TEST_F(SaveDialog, FirstShowingStartsInTheHomeFolderWithTheAviEntryAndTheAviSuffix)
{
    QString startFolder, suffix;
    QStringList filters;
    bool confirms = true;
    chooseWith([&](QFileDialog* dialog) {
        startFolder = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        // The option is a negative one: unset means that the dialog asks before replacing, which
        // the replacement test depends on.
        confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        dialog->reject();
    });
    EXPECT_EQ(startFolder, QDir::home().absolutePath());
    EXPECT_EQ(filters.size(), 1);
    EXPECT_EQ(suffix, QStringLiteral("avi"));
    EXPECT_TRUE(confirms);
}

TEST_F(SaveDialog, ListsAviFilesInEitherCaseAndNothingElse)
{
    // "e.avi.txt" has .avi only in the middle, so it catches a filter that does not look at the
    // end of the name.
    for (const char* name : {"a.avi", "b.AVI", "c.Avi", "d.txt", "e.avi.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    std::unique_ptr<QFileDialog> dialog(app::makeSaveDialog(form.get(), folder.filePath("x")));
    // show() does not block as the button's modal dialog does, so the test can inspect the model
    // directly.
    dialog->show();
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex dir = model->index(folder.path());
    auto listed = [&] {
        QStringList names;
        for (int row = 0; row < model->rowCount(dir); ++row) {
            const QModelIndex entry = model->index(row, 0, dir);
            // The file system model can keep names that miss the filter as disabled rows, so only
            // enabled ones count as listed.
            if (model->flags(entry).testFlag(Qt::ItemIsEnabled))
                names << entry.data().toString();
        }
        names.sort();
        return names;
    };
    const QStringList expected{"a.avi", "b.AVI", "c.Avi"};
    // The model reads the folder in the background and may have no rows at first, hence the wait;
    // names are sorted so that row order does not matter.
    EXPECT_TRUE(waitFor([&] { return listed() == expected; })) << listed().join(' ').toStdString();
}

} // namespace
