#pragma once
// The status line of a recorder left running as a service: at most once per interval (a
// minute), one log line with the file being recorded, the frames written and dropped since
// the previous line, and the free space in the monitoring folder. Frames of files that
// ended between two lines are counted from their final figures, so none are missed at the
// cuts.
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

class QTimer;
class TForm1;

namespace app {

class ServiceStatus : public QObject {
    Q_OBJECT

public:
    ServiceStatus(TForm1& form, QString folder, std::chrono::milliseconds interval);

    // The line as it would be logged now; the counts start again from here.
    QString takeLine();

private:
    void fileEnded();

    QString folder_;
    QTimer* timer_;
    // Frames and drops of files that ended since the last line, and what the last line
    // already counted of the file being recorded then.
    std::uint64_t endedFrames_ = 0;
    std::uint64_t endedDrops_ = 0;
    std::uint32_t countedFrames_ = 0;
    std::uint32_t countedDrops_ = 0;
};

} // namespace app
