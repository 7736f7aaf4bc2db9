/*
 * Runs ffprobe and ffmpeg as child processes over recorded files and gathers what they report into
 * one FileReading per file. readRecordings starts three processes for every path before it waits
 * for the first of them, so the readers overlap instead of queueing. Their output then goes
 * through two parsers, one for the stream listing and one for the raw grey pictures that ffmpeg
 * leaves in a scratch folder. A tool that fails does not stop the batch: it shows as a false flag,
 * a -1 or a text in the error strings, and describe puts these into a failure message.
 */
#include "avi_check.h"

#include "capwindow/media/sequence_strip.h"
#include "numbered_camera.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <sstream>

namespace lostdevice {

namespace {

// Applies to each wait on one tool, not to the batch as a whole.
constexpr int kToolTimeoutMs = 60000;

// One reader run; ffmpeg's pictures go to a file, so that no reader waits on a full pipe
// while the others are being waited for.
class ToolRun {
public:
    ToolRun(const QString& program, const QStringList& arguments, const QString& outputFile = {})
    {
        if (!outputFile.isEmpty())
            process_.setStandardOutputFile(outputFile);
        process_.start(program, arguments);
    }

    // Waits for the end; false when the program failed, with what it said in *errors.
    bool finish(std::string* errors)
    {
        // A program that could not be started also comes this way, because waitForFinished returns
        // false for it too.
        if (!process_.waitForFinished(kToolTimeoutMs)) {
            process_.kill();
            // Collects the killed child, so that the QProcess is not destroyed while its program
            // still runs.
            process_.waitForFinished();
            *errors = process_.program().toStdString() + " did not finish";
            return false;
        }
        *errors = process_.readAllStandardError().trimmed().toStdString();
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        // *errors is filled even on success, which lets a test see complaints about a file that
        // was still read to its end.
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    // Call it after finish, when the whole output has arrived; reading empties the buffer, so a
    // second call gives nothing.
    QByteArray output() { return process_.readAllStandardOutput(); }

private:
    QProcess process_;
};

// The runs are held by pointer because a QProcess can be neither copied nor moved, and the vector
// of these is sized before any run exists.
struct PendingReading {
    FileReading reading;
    QString picturesFile;
    std::unique_ptr<ToolRun> probe;
    std::unique_ptr<ToolRun> streams;
    std::unique_ptr<ToolRun> decode;
};

// The file is bare luma, one byte per pixel with no headers, so position alone separates the
// frames. At 320x240 a frame is 76800 bytes: 160000 bytes give two numbers and a complaint about
// the 6400 left over.
void readNumbers(const QString& picturesFile, FileReading& reading)
{
    QFile file(picturesFile);
    if (!file.open(QIODevice::ReadOnly)) {
        reading.decodeErrors += " (no decoded pictures)";
        return;
    }
    const QByteArray pictures = file.readAll();
    const qsizetype frameBytes = qsizetype(kWidth) * kHeight;
    for (qsizetype at = 0; at + frameBytes <= pictures.size(); at += frameBytes) {
        const auto* luma = reinterpret_cast<const std::uint8_t*>(pictures.constData() + at);
        const auto number = capwindow::decodeSequenceStripLuma(luma, kWidth, kHeight, kWidth);
        // An unreadable frame still takes its place as -1, so the length of numbers stays the
        // count of decoded frames.
        reading.numbers.push_back(number ? long(*number) : -1);
    }
    if (pictures.size() % frameBytes != 0)
        reading.decodeErrors += " (the pictures are not whole frames of 320x240)";
}

// ffprobe's "stream|codec_type=video|duration=4.000000|nb_frames=60" lines; a sound stream's
// length is its sample count over its rate (AVI gives it no duration of its own).
void readStreamLengths(const QByteArray& lines, FileReading& reading)
{
    // The leading "stream" has no '=' and is skipped. For sound, nb_frames=192000 with
    // sample_rate=48000 gives 4 seconds. A missing or non-numeric field leaves its flag false, and
    // the length then stays -1.
    for (const QByteArray& line : lines.split('\n')) {
        QMap<QByteArray, QByteArray> fields;
        for (const QByteArray& field : line.trimmed().split('|'))
            if (const qsizetype eq = field.indexOf('='); eq > 0)
                fields.insert(field.left(eq), field.mid(eq + 1));
        bool durationOk = false, samplesOk = false, rateOk = false;
        const double duration = fields.value("duration").toDouble(&durationOk);
        const double samples = fields.value("nb_frames").toDouble(&samplesOk);
        const double rate = fields.value("sample_rate").toDouble(&rateOk);
        // The check for a negative length lets the first usable stream of each kind win over later
        // ones.
        if (fields.value("codec_type") == "video" && durationOk && reading.pictureSeconds < 0)
            reading.pictureSeconds = duration;
        else if (fields.value("codec_type") == "audio" && samplesOk && rateOk && rate > 0 && reading.soundSeconds < 0)
            reading.soundSeconds = samples / rate;
    }
}

} // namespace

std::vector<FileReading> readRecordings(const std::vector<std::string>& paths)
{
    // Declared before pending and so destroyed after it: the folder outlasts the processes that
    // write into it.
    QTemporaryDir scratch;
    std::vector<PendingReading> pending(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        PendingReading& p = pending[i];
        p.reading.path = paths[i];
        const QString file = QString::fromStdString(paths[i]);
        // Named by index, so recordings with equal file names in different folders do not share a
        // pictures file.
        p.picturesFile = scratch.filePath(QStringLiteral("%1.gray").arg(i));
        p.probe = std::make_unique<ToolRun>(
            QStringLiteral("ffprobe"), QStringList{"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
        p.streams = std::make_unique<ToolRun>(
            QStringLiteral("ffprobe"), QStringList{"-v", "error", "-show_entries", "stream=codec_type,duration,sample_rate,nb_frames",
                                                   "-of", "compact", file});
        p.decode = std::make_unique<ToolRun>(QStringLiteral("ffmpeg"),
                                             QStringList{"-v", "error", "-i", file, "-fps_mode", "passthrough", "-f",
                                                         "rawvideo", "-pix_fmt", "gray", "-"},
                                             p.picturesFile);
    }
    std::vector<FileReading> readings;
    // Readings come out in the order of the paths, whichever tool ends first.
    for (PendingReading& p : pending) {
        FileReading& reading = p.reading;
        reading.probed = p.probe->finish(&reading.probeErrors);
        bool counted = false;
        const int frames = p.probe->output().trimmed().toInt(&counted);
        if (counted)
            reading.probedFrames = frames;
        std::string streamErrors;
        if (p.streams->finish(&streamErrors))
            readStreamLengths(p.streams->output(), reading);
        // finish assigns decodeErrors and readNumbers appends to it, so the other order would wipe
        // out the notes about the pictures.
        reading.decoded = p.decode->finish(&reading.decodeErrors);
        readNumbers(p.picturesFile, reading);
        readings.push_back(std::move(reading));
    }
    return readings;
}

FileReading readRecording(const std::string& path)
{
    return readRecordings({path}).front();
}

std::string describe(const FileReading& reading)
{
    std::ostringstream line;
    line << reading.path << ":";
    for (long n : reading.numbers)
        line << ' ' << n;
    line << "\n  picture " << reading.pictureSeconds << " s, sound " << reading.soundSeconds << " s";
    if (!reading.probeErrors.empty())
        line << "\n  ffprobe: " << reading.probeErrors;
    if (!reading.decodeErrors.empty())
        line << "\n  ffmpeg: " << reading.decodeErrors;
    return line.str();
}

} // namespace lostdevice
