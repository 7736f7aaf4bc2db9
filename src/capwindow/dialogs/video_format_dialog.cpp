// The video format dialog: the camera, then the pixel formats it offers, the sizes offered
// for a format, and the frame rates offered for that size.
#include "capwindow/dialogs/dialog_buttons.h"
#include "capwindow/dialogs/driver_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace capwindow {
namespace {

QString formatLabel(PixelFormat format)
{
    // There is no default case, so compilers that check enum switches can warn when a new format
    // lacks a label. Such a value still gets its plain name from the return below.
    switch (format) {
    case PixelFormat::MJPEG: return QStringLiteral("MJPEG（攝影機壓縮）");
    case PixelFormat::H264: return QStringLiteral("H.264（攝影機壓縮）");
    case PixelFormat::YUYV: return QStringLiteral("YUYV 4:2:2");
    case PixelFormat::NV12: return QStringLiteral("NV12 4:2:0");
    case PixelFormat::YU12: return QStringLiteral("YU12 4:2:0");
    case PixelFormat::RGB24: return QStringLiteral("RGB 24 位元");
    case PixelFormat::BGR24: return QStringLiteral("BGR 24 位元");
    }
    return QString::fromLatin1(pixelFormatName(format));
}

// Frames per second with at most two decimals and no trailing zeros: 30, 29.97, 7.5.
QString rateLabel(std::uint32_t intervalUs)
{
    // Two fixed decimals guarantee a point in the text, and the loop stops there: 100000 gives
    // "10.00", then "10.", then "10", and the zero of the ten survives. 33367 gives "29.97" and
    // 133333 gives "7.5". The interval must not be 0; fillRates() skips those.
    QString text = QString::number(1e6 / intervalUs, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral(" 張/秒");
}

// A chain of boxes in which a change refills the one below: format fills sizes, size fills rates.
// The camera box stands apart and only enables or disables the rest. answer() reads the final
// state.
class VideoFormatDialog : public QDialog {
public:
    VideoFormatDialog(QWidget* parent, const CameraChoice& cameras, const std::vector<FormatOption>& offered,
                      const VideoFormat& current)
        : QDialog(parent), cameras_(cameras), offered_(offered), current_(current)
    {
        setWindowTitle(QStringLiteral("視訊格式"));
        auto* form = new QFormLayout;
        cameraBox_ = addRow(form, QStringLiteral("cameraBox"), QStringLiteral("攝影機："));
        for (const DeviceEntry& camera : cameras_.cameras)
            cameraBox_->addItem(QString::fromStdString(camera.name), QString::fromStdString(camera.key));
        // When the current key is empty or no longer listed, the first camera is selected instead.
        // It then counts as another camera, so OK returns that camera with the current format.
        selectData(cameraBox_, QString::fromStdString(cameras_.current));
        otherCameraNote_ = new QLabel(QStringLiteral("換了攝影機：按確定後再開此視窗選它的格式。"));
        otherCameraNote_->setObjectName(QStringLiteral("otherCameraNote"));
        form->addRow(otherCameraNote_);
        formatBox_ = addRow(form, QStringLiteral("formatBox"), QStringLiteral("像素格式："));
        sizeBox_ = addRow(form, QStringLiteral("sizeBox"), QStringLiteral("影像大小："));
        rateBox_ = addRow(form, QStringLiteral("rateBox"), QStringLiteral("畫面速率："));
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        auto* buttons = addOkCancel(this);
        layout->addWidget(buttons);

        // Offers each pixel format once, in the order of first appearance, although it may occur
        // in many options with different sizes.
        for (const auto& option : offered_) {
            if (formatBox_->findData(static_cast<int>(option.format)) < 0)
                formatBox_->addItem(formatLabel(option.format), static_cast<int>(option.format));
        }
        connect(formatBox_, &QComboBox::currentIndexChanged, this, &VideoFormatDialog::fillSizes);
        connect(sizeBox_, &QComboBox::currentIndexChanged, this, &VideoFormatDialog::fillRates);
        selectData(formatBox_, static_cast<int>(current_.format));
        // The signals are connected after the formats are filled in, and selecting the row that is
        // already current sends none, so the first fill of sizes and rates is started by hand.
        fillSizes();
        // Must be set before cameraChanged() runs, which uses the pointer.
        okButton_ = buttons->button(QDialogButtonBox::Ok);
        connect(cameraBox_, &QComboBox::currentIndexChanged, this, &VideoFormatDialog::cameraChanged);
        cameraChanged();
    }

    // Also decides whether OK is enabled: a camera in use that offers no formats leaves nothing to
    // confirm unless another camera is picked.
    bool hasChoice() const { return otherCameraChosen() || !offered_.empty(); }

    VideoFormatAnswer answer() const
    {
        if (otherCameraChosen())
            return {chosenCamera(), current_};
        const FormatOption* option = selectedOption();
        // The placeholder row has a valid index too, so the index alone does not prove that a real
        // rate was shown; the option must also list intervals.
        const bool rateShown = option && !option->frameIntervalsUs.empty() && rateBox_->currentIndex() >= 0;
        return {cameras_.current, chosenFormat(), rateShown};
    }

private:
    std::string chosenCamera() const
    {
        // With no cameras listed this returns the current key, so an empty box never counts as a
        // change of camera.
        return cameraBox_->currentIndex() < 0 ? cameras_.current : cameraBox_->currentData().toString().toStdString();
    }

    bool otherCameraChosen() const { return chosenCamera() != cameras_.current; }

    // The format rows belong to the camera in use.
    void cameraChanged()
    {
        const bool other = otherCameraChosen();
        for (QComboBox* box : {formatBox_, sizeBox_})
            box->setEnabled(!other);
        // The placeholder row has no data while real rates carry their interval. Testing row 0
        // therefore restores the right state when the user returns to the camera in use.
        rateBox_->setEnabled(!other && rateBox_->itemData(0).isValid());
        otherCameraNote_->setVisible(other);
        okButton_->setEnabled(hasChoice());
    }

    VideoFormat chosenFormat() const
    {
        // Begins with the current format, so the frame interval stays as it was when no rate could
        // be picked.
        VideoFormat format = current_;
        const FormatOption* option = selectedOption();
        if (!option)
            return format;
        format.format = option->format;
        format.width = option->width;
        format.height = option->height;
        if (!option->frameIntervalsUs.empty() && rateBox_->currentIndex() >= 0)
            format.frameIntervalUs = rateBox_->currentData().toUInt();
        return format;
    }

    static QComboBox* addRow(QFormLayout* form, const QString& name, const QString& label)
    {
        auto* box = new QComboBox;
        box->setObjectName(name);
        form->addRow(label, box);
        return box;
    }

    static void selectData(QComboBox* box, const QVariant& data)
    {
        const int index = box->findData(data);
        box->setCurrentIndex(index >= 0 ? index : (box->count() > 0 ? 0 : -1));
    }

    // A size row stores its option's index in offered_, since its row number differs once other
    // formats are skipped: with two MJPEG options before one YUYV option, the first YUYV row holds
    // 2. The pointer leads into the caller's list; null means no selection.
    const FormatOption* selectedOption() const
    {
        if (formatBox_->currentIndex() < 0 || sizeBox_->currentIndex() < 0)
            return nullptr;
        const auto index = sizeBox_->currentData().toULongLong();
        return index < offered_.size() ? &offered_[index] : nullptr;
    }

    void fillSizes()
    {
        // clear() and the first addItem() change the current index, which would run fillRates() on
        // a half-filled list. With the signals blocked it runs once, at the end.
        const QSignalBlocker block(sizeBox_);
        sizeBox_->clear();
        const auto format = static_cast<PixelFormat>(formatBox_->currentData().toInt());
        int keep = -1;
        for (std::size_t i = 0; i < offered_.size(); ++i) {
            const auto& option = offered_[i];
            if (formatBox_->currentIndex() < 0 || option.format != format)
                continue;
            if (option.width == current_.width && option.height == current_.height)
                keep = sizeBox_->count();
            QString label = QStringLiteral("%1 x %2").arg(option.width).arg(option.height);
            if (!option.cameraFormat.empty())
                label += QStringLiteral("（攝影機送 %1）").arg(QString::fromStdString(option.cameraFormat));
            sizeBox_->addItem(label, static_cast<qulonglong>(i));
        }
        sizeBox_->setCurrentIndex(keep >= 0 ? keep : (sizeBox_->count() > 0 ? 0 : -1));
        fillRates();
    }

    void fillRates()
    {
        rateBox_->clear();
        const FormatOption* option = selectedOption();
        if (!option || option->frameIntervalsUs.empty()) {
            // The driver takes any interval: the capture settings decide the rate.
            rateBox_->addItem(QStringLiteral("依擷取設定"));
            rateBox_->setEnabled(false);
            return;
        }
        rateBox_->setEnabled(true);
        int nearest = 0;
        // -1 means no rate seen yet. With 40000 current and 33333 and 50000 offered, the distances
        // are 6667 and 10000, so 33333 is selected. On a tie the earlier rate stays, because the
        // comparison is strict.
        std::int64_t best = -1;
        for (std::uint32_t interval : option->frameIntervalsUs) {
            if (interval == 0)
                continue;
            // Widened to signed 64 bits first, so that an interval shorter than the current one
            // gives a negative difference instead of wrapping around.
            const std::int64_t distance = std::llabs(static_cast<std::int64_t>(interval) - current_.frameIntervalUs);
            if (best < 0 || distance < best) {
                best = distance;
                // The row number is taken from the box, not from a loop counter, because skipped
                // zero intervals get no row.
                nearest = rateBox_->count();
            }
            rateBox_->addItem(rateLabel(interval), interval);
        }
        // If all intervals were 0 the box is empty; the index -1 makes answer() report no chosen
        // rate and keep the current interval.
        rateBox_->setCurrentIndex(rateBox_->count() > 0 ? nearest : -1);
    }

    // These two refer to the caller's objects, which must outlive the dialog. The modal run below
    // ensures that.
    const CameraChoice& cameras_;
    const std::vector<FormatOption>& offered_;
    VideoFormat current_;
    QComboBox* cameraBox_;
    QLabel* otherCameraNote_;
    QPushButton* okButton_ = nullptr;
    QComboBox* formatBox_;
    QComboBox* sizeBox_;
    QComboBox* rateBox_;
};

} // namespace

std::optional<VideoFormatAnswer> runVideoFormatDialog(QWidget* parent, const CameraChoice& cameras,
                                                      const std::vector<FormatOption>& offered,
                                                      const VideoFormat& current)
{
    VideoFormatDialog dialog(parent, cameras, offered, current);
    if (dialog.exec() != QDialog::Accepted || !dialog.hasChoice())
        return std::nullopt;
    return dialog.answer();
}

} // namespace capwindow
