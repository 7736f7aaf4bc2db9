#pragma once
// `--events FOLDER [--from TIME] [--to TIME]`: the events found in a monitoring folder's
// recordings (the folder's own and its day folders'), one a line, in time order.
#include <QDateTime>
#include <QString>

#include <optional>

namespace app {

// A time as the command line takes it, local: "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or with a
// "T" in place of the blank. A day alone is its first instant, or with `endOfDay` the first
// instant of the next day (so --to a day includes that day). None for anything else.
std::optional<QDateTime> commandLineTime(const QString& text, bool endOfDay = false);

// The events of the folder that overlap [from, to): one line each, tab-separated: start, end
// (local ISO time), the recording's path and the seconds into it where the event starts.
QString eventListing(const QString& folder, const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);

} // namespace app
