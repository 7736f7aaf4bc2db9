// The program's own log: a recording's start and end lines when recorder.* is switched
// on, and nothing below warnings when it is not.
#include "support/capture_window_fixture.h"

#include "capwindow/recording/recorder.h"

#include <QLoggingCategory>
#include <QString>

#include <mutex>
#include <sstream>
#include <vector>

namespace teststub {
namespace {

struct LoggedLine {
    QtMsgType type;
    QString category;
    QString text;
};

// Messages arrive from the recorder's and the driver's threads too.
std::mutex linesMutex;
std::vector<LoggedLine> lines;

void keepLine(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard lock(linesMutex);
    lines.push_back({type, QString::fromLatin1(context.category ? context.category : ""), text});
}

class CaptureLog : public CaptureWindowFixture {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            GTEST_SKIP() << "QT_LOGGING_RULES is set for this run and would override the test's rules";
        CaptureWindowFixture::SetUp();
        {
            std::lock_guard lock(linesMutex);
            lines.clear();
        }
        previous = qInstallMessageHandler(keepLine);
        installed = true;
    }

    void TearDown() override
    {
        CaptureWindowFixture::TearDown(); // finishes any recording, so its lines are in
        if (installed)
            qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }

    std::vector<LoggedLine> ours() const
    {
        std::lock_guard lock(linesMutex);
        std::vector<LoggedLine> found;
        for (const LoggedLine& line : lines)
            if (line.category.startsWith(QLatin1String("recorder.")))
                found.push_back(line);
        return found;
    }

    // The one line of `category` containing `what`; fails the test unless there is exactly one.
    LoggedLine onlyLine(const char* category, const char* what) const
    {
        std::vector<LoggedLine> found;
        for (const LoggedLine& line : ours())
            if (line.category == QLatin1String(category) && line.text.contains(QLatin1String(what)))
                found.push_back(line);
        EXPECT_EQ(found.size(), 1u) << category << " lines with \"" << what << "\":\n" << dump();
        return found.empty() ? LoggedLine{QtDebugMsg, {}, {}} : found.front();
    }

    std::string dump() const
    {
        std::ostringstream out;
        for (const LoggedLine& line : ours())
            out << line.type << ' ' << line.category.toStdString() << ": " << line.text.toStdString() << '\n';
        return out.str();
    }

    // A real recording of the test pattern, stopped by the user after a few frames; the
    // frames the file holds.
    std::uint32_t recordShortly(const std::string& file)
    {
        useRealRecorder = true;
        const HWND window = openDevice(1);
        EXPECT_EQ(capFileSetCaptureFile(window, file.c_str()), 1);
        EXPECT_EQ(capCaptureSequence(window), 1);
        EXPECT_TRUE(waitFor([&] { return status(window).dwCurrentVideoFrame >= 5; }));
        EXPECT_EQ(capCaptureStop(window), 1);
        EXPECT_TRUE(waitUntilIdle(window));
        return status(window).dwCurrentVideoFrame;
    }

    QtMessageHandler previous = nullptr;
    bool installed = false;
};

TEST_F(CaptureLog, SwitchedOnARecordingHasAStartAndAnEndLine)
{
    QLoggingCategory::setFilterRules(QStringLiteral("recorder.*=true"));
    const std::string file = path("logged.avi");
    const std::uint32_t frames = recordShortly(file);
    ASSERT_GE(frames, 5u);
    const QString name = QString::fromStdString(file);

    const LoggedLine started = onlyLine("recorder.capture", "recording started");
    EXPECT_EQ(started.type, QtInfoMsg);
    EXPECT_TRUE(started.text.contains(name)) << started.text.toStdString();
    EXPECT_TRUE(started.text.contains(QLatin1String(capwindow::codecName(capwindow::CompressionSettings{}.codec))))
        << started.text.toStdString();

    // The frame count is the one the window reports once the file is closed.
    const LoggedLine ended = onlyLine("recorder.capture", "recording ended");
    EXPECT_EQ(ended.type, QtInfoMsg);
    EXPECT_TRUE(ended.text.contains(name)) << ended.text.toStdString();
    EXPECT_TRUE(ended.text.contains(QStringLiteral(" %1 frames").arg(frames))) << ended.text.toStdString();
    EXPECT_TRUE(ended.text.contains(QLatin1String("dropped"))) << ended.text.toStdString();
    EXPECT_TRUE(ended.text.contains(QStringLiteral("reason %1").arg(QLatin1String(
        capwindow::stopReasonName(capwindow::StopReason::Requested)))))
        << ended.text.toStdString();

    EXPECT_EQ(onlyLine("recorder.device", "connected").type, QtInfoMsg);
}

TEST_F(CaptureLog, QuietByDefaultExceptForFaults)
{
    recordShortly(path("quiet.avi"));
    for (const LoggedLine& line : ours())
        EXPECT_TRUE(line.type != QtInfoMsg && line.type != QtDebugMsg) << dump();

    // A recording that cannot start is a fault worth a line without asking.
    useRealRecorder = false;
    failRecorderStart = true;
    const HWND window = openDevice(1);
    EXPECT_EQ(capCaptureSequence(window), 0);
    EXPECT_EQ(onlyLine("recorder.capture", "recording not started").type, QtWarningMsg);
}

} // namespace
} // namespace teststub
