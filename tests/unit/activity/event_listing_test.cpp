// --events: the events of a monitoring folder and its day folders, in time order, between
// --from and --to; and what the command line takes for them.
#include "activity/activity_index.h"
#include "command_line.h"
#include "event_listing.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace app;

namespace {

// A recording begun at `start` (unix s) in `folder`, with activity in the seconds given.
void record(const QString& folder, const std::string& name, std::int64_t start, std::int64_t length,
            const std::vector<std::int64_t>& busySeconds, std::int64_t startMsIntoSecond = 0)
{
    // The start may lie within a second, but seconds are numbered whole: with 700 the recording
    // begins 0.7 s late and its first activity line is still for the second `start`.
    std::string lines = activity::fileStartLine(name, start * 1000 + startMsIntoSecond);
    // Quiet seconds are written too, with a share of 0, so the recording has no gaps in its
    // seconds.
    for (std::int64_t s = start; s < start + length; ++s) {
        const bool busy = std::find(busySeconds.begin(), busySeconds.end(), s) != busySeconds.end();
        lines += activity::secondLine({s, busy ? 0.2 : 0.0});
    }
    lines += activity::fileEndLine(name, (start + length) * 1000);
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs the
    // function to return void.
    ASSERT_TRUE(activity::appendToIndex(folder.toStdString(), lines));
}

// Local time, as t0 is below, so the expected text does not depend on the machine's time zone.
QString at(std::int64_t unixSeconds) { return QDateTime::fromSecsSinceEpoch(unixSeconds).toString(Qt::ISODate); }

} // namespace

TEST(EventListing, ListsTheFolderAndItsDayFoldersInTimeOrderWithinTheTimesAsked)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const std::int64_t t0 = QDateTime(QDate(2026, 12, 18), QTime(10, 0)).toSecsSinceEpoch();
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("2026-12-18")));
    const QString day = root + QStringLiteral("/2026-12-18");
    record(day, "100000.avi", t0, 60, {t0 + 10, t0 + 11});
    record(day, "100100.avi", t0 + 60, 60, {t0 + 100});
    // Busy from the first second of a recording that began 0.7 s into it.
    record(day, "100200.avi", t0 + 120, 60, {t0 + 120}, 700);
    // Written last though an hour earlier than the rest, and expected first.
    record(root, "090000.avi", t0 - 3600, 60, {t0 - 3600 + 30});
    // A link in a day folder's place is not followed.
    QTemporaryDir elsewhere;
    record(elsewhere.path(), "080000.avi", t0 - 7200, 60, {t0 - 7200 + 5});
    // The linked folder holds a real event at 08:00:05, which would head the list if the link were
    // followed.
    ASSERT_EQ(::symlink(elsewhere.path().toLocal8Bit().constData(), (root + "/2026-12-17").toLocal8Bit().constData()), 0);

    const QString all = eventListing(root, std::nullopt, std::nullopt);
    // Each line is start, end, file and seconds into the file, split by tabs. For 100200.avi the
    // busy second starts 0.7 s before the recording does, and the offset is given as 0.0, not
    // -0.7.
    const QString expected = at(t0 - 3600 + 30) + "\t" + at(t0 - 3600 + 31) + "\t" + root + "/090000.avi\t30.0\n" +
                             at(t0 + 10) + "\t" + at(t0 + 12) + "\t" + day + "/100000.avi\t10.0\n" + at(t0 + 100) +
                             "\t" + at(t0 + 101) + "\t" + day + "/100100.avi\t40.0\n" + at(t0 + 120) + "\t" +
                             at(t0 + 121) + "\t" + day + "/100200.avi\t0.0\n";
    EXPECT_EQ(all, expected);

    // An event overlapping the edges counts; --to a day holds that whole day.
    const QString some = eventListing(root, QDateTime::fromSecsSinceEpoch(t0 + 11), QDateTime::fromSecsSinceEpoch(t0 + 100));
    // The event from t0 + 10 to t0 + 12 is still running at t0 + 11. The one that starts at t0 +
    // 100, exactly on the upper edge, is left out.
    EXPECT_EQ(some, at(t0 + 10) + "\t" + at(t0 + 12) + "\t" + day + "/100000.avi\t10.0\n");
    EXPECT_EQ(eventListing(root, commandLineTime("2026-12-19"), std::nullopt), QString());
    EXPECT_EQ(eventListing(root, std::nullopt, commandLineTime("2026-12-18", true)), expected);
}

TEST(EventListing, TheCommandLineTakesItsTimesAndRefusesWhatDoesNotFit)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const CommandLine listing =
        parseCommandLine({"recorder", "--events", folder, "--from", "2026-12-18 10:00", "--to", "2026-12-18"});
    ASSERT_EQ(listing.outcome, CommandLine::Outcome::ListEvents);
    EXPECT_EQ(listing.events.folder, QDir::cleanPath(folder));
    EXPECT_EQ(listing.events.from, QDateTime(QDate(2026, 12, 18), QTime(10, 0)));
    // A bare date after --to becomes the next midnight; as the upper edge is not included, that
    // takes in the whole of the 18th and nothing of the 19th.
    EXPECT_EQ(listing.events.to, QDateTime(QDate(2026, 12, 19), QTime(0, 0)));

    // In turn: a folder that is not there, a time that cannot be read, a day February does not
    // have, two modes at once, a time without --events, and a program that does not exist.
    const QStringList refused[] = {
        {"recorder", "--events", folder + "/none"},
        {"recorder", "--events", folder, "--from", "yesterday"},
        {"recorder", "--events", folder, "--to", "2026-02-30"},
        {"recorder", "--events", folder, "--monitor", folder},
        {"recorder", "--from", "2026-12-18"},
        {"recorder", "--on-event", folder + "/no such program"},
    };
    for (const QStringList& arguments : refused)
        EXPECT_EQ(parseCommandLine(arguments).outcome, CommandLine::Outcome::Error) << arguments.join(' ').toStdString();

    // Here the program is given by name alone, without a folder; true is a standard command on
    // Unix systems, so it can be found.
    const CommandLine watching = parseCommandLine({"recorder", "--on-event", "true"});
    ASSERT_EQ(watching.outcome, CommandLine::Outcome::Run);
    EXPECT_EQ(watching.options.eventCommand, QStringLiteral("true"));
}
