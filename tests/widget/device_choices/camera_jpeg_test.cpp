// A camera that sends JPEG is recorded with its own frames, byte for byte, until the user
// picks a codec in the compression dialog; the dialog opens on the codec the next recording
// uses, and a codec picked stays with the camera through format changes.
#include "device_choices_fixture.h"

#include "capwindow/recording/compression.h"
#include "support/media_probe.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <set>
#include <sstream>

using capwindow::Codec;

namespace capwindow {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// Codec. With it a failed comparison prints the codec's name instead of a bare number.
void PrintTo(Codec codec, std::ostream* out) { *out << codecName(codec); }
} // namespace capwindow

namespace devicechoices {
namespace {

// Gives lower-case hex, the form framemd5 prints, so these strings can be compared directly with
// those from packetHashes.
std::string md5(const std::vector<std::uint8_t>& bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// The MD5 of every stored (non-empty) picture packet, as ffmpeg reads them without decoding.
std::vector<std::string> packetHashes(const std::string& path)
{
    // With `-c copy` the hashes are taken over the stored bytes, not over decoded pictures, which
    // is what makes a byte-for-byte check possible. Errors are kept out of the output because it
    // is parsed below.
    const auto r = mediaprobe::run("ffmpeg -nostdin -v error -i " + mediaprobe::quote(path) +
                                   " -map 0:v -c copy -f framemd5 - 2>/dev/null");
    std::vector<std::string> hashes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // framemd5 starts with header lines marked '#'; only the packet lines after them count.
        if (line.empty() || line[0] == '#')
            continue;
        // A packet line has six comma-separated fields: stream, dts, pts, duration, size, hash.
        // From "0, 3, 3, 1, 5120, ab…" fields[4] is "5120" and fields[5] the hash. The padding
        // blanks are cut off, or the hash would never equal one from md5().
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');)
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() == 6 && std::stol(fields[4]) > 0)
            hashes.push_back(fields[5]);
    }
    return hashes;
}

// What ffmpeg says while decoding every frame (nothing for a file that plays).
std::string decodeComplaints(const std::string& path)
{
    // Decodes everything and throws the pictures away; stderr is merged into the output, so
    // whatever ffmpeg reports ends up in r.out.
    const auto r = mediaprobe::run("ffmpeg -nostdin -v error -i " + mediaprobe::quote(path) + " -f null - 2>&1");
    // A failing exit gives a non-empty text even if ffmpeg printed nothing, so comparing with ""
    // covers both kinds of failure.
    return r.exitCode == 0 ? r.out : "exit " + std::to_string(r.exitCode) + ": " + r.out;
}

QComboBox* codecBox(QDialog& dialog) { return dialog.findChild<QComboBox*>(QStringLiteral("codecBox")); }

class CameraJpeg : public DeviceChoicesTest {
protected:
    // The codec the compression dialog opens on; picks `pick` in it and confirms, if given.
    Codec compressionDialog(std::optional<Codec> pick = std::nullopt)
    {
        // Read before anything is picked, so the result is the codec the dialog opened on, not
        // `pick`: compressionDialog(Codec::Mjpeg) returns MjpegCopy when copying was in use until
        // then.
        Codec shown{};
        EXPECT_TRUE(withDialog<QDialog>(&TForm1::Button2Click, [&](QDialog& d) {
            QComboBox* box = codecBox(d);
            shown = static_cast<Codec>(box->currentData().toInt());
            if (pick) {
                // findData returns -1 for a codec that is not in the list.
                const int index = box->findData(static_cast<int>(*pick));
                EXPECT_GE(index, 0) << "not offered: " << capwindow::codecName(*pick);
                box->setCurrentIndex(index);
                d.accept();
            } else {
                // Cancelling lets a test look at the codec without this counting as a pick; the
                // steps with "nothing picked" depend on it.
                d.reject();
            }
        }));
        return shown;
    }

    // Chooses the camera's format in the format dialog (the window is then made anew).
    void chooseFormat(capwindow::PixelFormat format)
    {
        // The fake camera sends whatever kind it was last told to, regardless of the format chosen
        // in the dialog, so both are switched here, the camera first.
        cameraSendsJpeg(format == capwindow::PixelFormat::MJPEG);
        ASSERT_TRUE(withDialog<QDialog>(&TForm1::Button3Click, [&](QDialog& d) {
            auto* box = d.findChild<QComboBox*>(QStringLiteral("formatBox"));
            box->setCurrentIndex(box->findData(static_cast<int>(format)));
            d.accept();
        }));
        ASSERT_TRUE(waitUntil([&] { return status().fLiveWindow == 1; }));
    }
};

TEST_F(CameraJpeg, IsRecordedAsItSendsUntilAnotherCodecIsPicked)
{
    form->Button1Click();
    ASSERT_EQ(compressionDialog(), Codec::MjpegCopy) << "the dialog opens on what will be used";

    // The camera cycles through a fixed set of JPEGs, so a set of their hashes is enough to
    // recognise any frame it sent.
    std::set<std::string> sent;
    const std::uint8_t huffmanMarker[] = {0xFF, 0xC4};
    for (const auto& jpeg : cameraJpegs()) {
        // FF C4 marks a Huffman table segment. Its absence shows that the frames are in the
        // shortened form USB cameras send, so a recorder that added the tables would change the
        // hashes.
        ASSERT_EQ(std::search(jpeg.begin(), jpeg.end(), std::begin(huffmanMarker), std::end(huffmanMarker)), jpeg.end());
        sent.insert(md5(jpeg));
    }
    const Recording copied = record(6);
    EXPECT_EQ(copied.config.compression.codec, Codec::MjpegCopy);
    const std::vector<std::string> stored = packetHashes(copied.result.file);
    ASSERT_GE(stored.size(), 6u) << copied.result.file;
    for (const std::string& hash : stored)
        EXPECT_TRUE(sent.count(hash)) << "a stored frame is not one the camera sent: " << hash;
    EXPECT_EQ(decodeComplaints(copied.result.file), "");
    EXPECT_EQ(mediaprobe::probe(copied.result.file).codec, "mjpeg");
    // Compared with the number of stored packets, so a frame that GStreamer drops shows up as
    // well.
    EXPECT_EQ(mediaprobe::decodeRgbGstreamer(copied.result.file, kWidth, kHeight).size(), stored.size())
        << "GStreamer decodes every frame too";

    // Still returns MjpegCopy, because the codec is read before Mjpeg is picked; the pick takes
    // effect with the next recording.
    EXPECT_EQ(compressionDialog(Codec::Mjpeg), Codec::MjpegCopy);
    const Recording encoded = record(6);
    EXPECT_EQ(encoded.config.compression.codec, Codec::Mjpeg);
    const std::vector<std::string> reencoded = packetHashes(encoded.result.file);
    ASSERT_GE(reencoded.size(), 6u);
    // Checked against the same `sent` set as the copied file: here not one hash may match, which
    // tells encoding apart from copying although both files hold Motion JPEG.
    EXPECT_TRUE(std::none_of(reencoded.begin(), reencoded.end(), [&](const std::string& h) { return sent.count(h); }))
        << "picked Motion JPEG, yet the camera's own frames were stored";
    EXPECT_EQ(decodeComplaints(encoded.result.file), "");
    EXPECT_EQ(compressionDialog(), Codec::Mjpeg) << "the pick stays";
}

TEST_F(CameraJpeg, WithoutAPickTheCodecFollowsTheFormatAndAPickHoldsAcrossFormats)
{
    using capwindow::PixelFormat;
    form->Button1Click();
    struct Step {
        const char* what;
        std::function<void()> act;
        Codec expected;
    };
    // The order matters, as each step goes on from the state the one before it left. The FFV1 pick
    // lasts through two format changes. Picked copying gives way to Mjpeg while the camera sends
    // raw frames, but is remembered: the last step expects MjpegCopy again without a new pick.
    const Step steps[] = {
        {"raw frames, nothing picked", [&] { chooseFormat(PixelFormat::YUYV); }, Codec::Mjpeg},
        {"JPEG again, nothing picked", [&] { chooseFormat(PixelFormat::MJPEG); }, Codec::MjpegCopy},
        {"FFV1 picked", [&] { compressionDialog(Codec::Ffv1); }, Codec::Ffv1},
        {"raw frames after the pick", [&] { chooseFormat(PixelFormat::YUYV); }, Codec::Ffv1},
        {"JPEG after the pick", [&] { chooseFormat(PixelFormat::MJPEG); }, Codec::Ffv1},
        {"copying picked", [&] { compressionDialog(Codec::MjpegCopy); }, Codec::MjpegCopy},
        {"raw frames: copying falls back", [&] { chooseFormat(PixelFormat::YUYV); }, Codec::Mjpeg},
        {"JPEG: copying again", [&] { chooseFormat(PixelFormat::MJPEG); }, Codec::MjpegCopy},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The dialog and the configuration handed to the recorder are checked separately, so they
        // cannot drift apart unnoticed.
        EXPECT_EQ(compressionDialog(), step.expected) << "shown";
        const Recording recording = record();
        EXPECT_EQ(recording.config.compression.codec, step.expected) << "recorded";
        EXPECT_EQ(decodeComplaints(recording.result.file), "");
    }
}

} // namespace
} // namespace devicechoices
