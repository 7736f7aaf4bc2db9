// Recordings that cannot start, as monitoring meets them on a full disk or an unwritable
// folder: one warning per streak of the same refusal, and no recording shown meanwhile.
#include "session_fixture.h"

#include <QLoggingCategory>

#include <cerrno>
#include <mutex>

namespace teststub {
namespace {

// Lines arrive from the recorders' threads too.
std::mutex linesMutex;
std::vector<std::pair<QtMsgType, QString>> refusalLines;

// Replaces the handler that was installed and forwards nothing to it, so messages without this
// prefix vanish while the test runs. The match is on the start of the text alone, whatever the
// category.
void keepRefusals(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    std::lock_guard lock(linesMutex);
    if (text.startsWith(QLatin1String("recording not started")))
        refusalLines.emplace_back(type, text);
}

class RefusalStreaks : public RecordingSessionFixture {
protected:
    void SetUp() override
    {
        // Rules from this variable take precedence over those given to setFilterRules.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            GTEST_SKIP() << "QT_LOGGING_RULES is set for this run and would override the test's rules";
        RecordingSessionFixture::SetUp();
        QLoggingCategory::setFilterRules(QStringLiteral("recorder.*=true"));
        // Installed last, after the base fixture has built the session.
        previous = qInstallMessageHandler(keepRefusals);
        installed = true;
    }
    void TearDown() override
    {
        // The session goes first, so whatever it logs while ending still reaches keepRefusals.
        RecordingSessionFixture::TearDown();
        // TearDown also runs after a skipped SetUp; previous is then still null, and installing it
        // would put Qt's default handler in place of the current one.
        if (installed)
            qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }

    // Empties the list as it reads it, so each attempt counts only its own lines.
    std::vector<std::pair<QtMsgType, QString>> takeLines()
    {
        std::lock_guard lock(linesMutex);
        return std::exchange(refusalLines, {});
    }

    QtMessageHandler previous = nullptr;
    bool installed = false;
};

TEST_F(RefusalStreaks, TheSameRefusalAgainIsInfoAndAStartedRecordingEndsTheStreak)
{
    enum class Outcome { FileNotMade, RecorderRefuses, FileMade };
    struct Attempt {
        const char* name;
        Outcome outcome;
        int errorNumber;
        std::optional<QtMsgType> line; // the refusal's log line
        bool shownWhileStarting;       // capturingNow() before the outcome
    };
    // The order matters, as one session runs through all rows and each is judged against the
    // refusal before it. ENOSPC twice gives a warning, then info; EACCES is a new reason and warns
    // again. The made file ends the streak, so in the last row capturingNow() is true right after
    // the start, as in the first.
    const Attempt attempts[] = {
        {"a full disk", Outcome::FileNotMade, ENOSPC, QtWarningMsg, true},
        {"the disk still full", Outcome::FileNotMade, ENOSPC, QtInfoMsg, false},
        {"now the folder unwritable", Outcome::FileNotMade, EACCES, QtWarningMsg, false},
        {"no recorder for the format", Outcome::RecorderRefuses, 0, QtWarningMsg, false},
        {"still none", Outcome::RecorderRefuses, 0, QtInfoMsg, false},
        {"a file made", Outcome::FileMade, 0, std::nullopt, false},
        {"the folder unwritable after it", Outcome::FileNotMade, EACCES, QtWarningMsg, true},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        errors.clear();
        recorderRefusal.reset();
        if (a.outcome == Outcome::RecorderRefuses)
            recorderRefusal = "no encoder for it";
        const bool started = start();
        // A file that cannot be made still counts as started here: that failure comes only later,
        // through the recorder.
        ASSERT_EQ(started, a.outcome != Outcome::RecorderRefuses);
        if (started) {
            EXPECT_EQ(session->capturingNow(), a.shownWhileStarting);
            if (a.outcome == Outcome::FileNotMade) {
                recorders.back()->failToCreate(a.errorNumber);
                ASSERT_TRUE(waitUntilIdle());
                ASSERT_EQ(errors.size(), 1u);
                EXPECT_EQ(errors[0].first, capture::kCapErrorRecordingNotStarted);
            } else {
                recorders.back()->config.onFileCreated();
                ASSERT_TRUE(waitFor([&] { return session->capturingNow(); }));
                session->stop(StopReason::Requested);
                // The next start() is refused unless this recording has ended.
                ASSERT_TRUE(waitUntilIdle());
                EXPECT_TRUE(errors.empty());
            }
        }
        const auto lines = takeLines();
        if (a.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, *a.line) << lines[0].second.toStdString();
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

} // namespace
} // namespace teststub
