#pragma once
// The status line of a recorder left running as a service: at most once per interval (a
// minute), one log line with the file being recorded, the frames written and dropped since
// the previous line, and the free space in the monitoring folder. A file that ended between
// two lines is counted from its final figures, which the capture window shows at the moment
// it reports the end (before the next file can start), so the lines of a run add up to what
// its files hold. A stall under way (a disk, the sound, the camera) is named on every line
// until it ends.
#include <QMap>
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
    // Logs it (the timer's tick; and once more when the program ends, so that the lines of a
    // run count every frame of its files).
    void logLine();

private:
    void fileEnded(const QString& file);

    QString folder_;
    QTimer* timer_;
    // Frames and drops of files that ended since the last line, the last of them, and what
    // the last line already counted of the file being recorded then.
    std::uint64_t endedFrames_ = 0;
    std::uint64_t endedDrops_ = 0;
    QString endedFile_;
    std::uint32_t countedFrames_ = 0;
    std::uint32_t countedDrops_ = 0;
    QMap<QString, QString> stalls_; // under way: the words of its start, by its head
};

} // namespace app
