#pragma once
// Recordings that could not start, said once per streak. Monitoring tries again ten times a
// second for as long as a disk stays full or a camera stays away: the first refusal of a
// streak is a warning, the same one again is info, so that days of it do not flood the log.
#include <QString>

#include <optional>
#include <string>

namespace capwindow {

class RefusalStreak {
public:
    // `streak` names the refusal without the file it was for: monitoring asks for a new name
    // every second, and the same refusal of each is one streak.
    void log(const std::string& streak, const QString& line);
    // A recording started: the next refusal begins a new streak.
    void end() { last_.reset(); }
    // The last recording could not start, and none has since.
    bool active() const { return last_.has_value(); }

private:
    std::optional<std::string> last_;
};

} // namespace capwindow
