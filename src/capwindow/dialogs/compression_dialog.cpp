// The compression dialog: the codec of the recordings, the JPEG quality and the distance
// between key frames, each enabled only for the codecs that use it.
#include "capwindow/dialogs/dialog_buttons.h"
#include "capwindow/dialogs/driver_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace capwindow {
namespace {

constexpr int kMaxKeyFrameInterval = 600;

bool usesQuality(Codec codec) { return codec == Codec::Mjpeg || codec == Codec::Mpeg4; }
bool usesKeyFrames(Codec codec) { return codec == Codec::Mpeg4 || codec == Codec::Ffv1; }

class CompressionDialog : public QDialog {
public:
    CompressionDialog(QWidget* parent, const CompressionSettings& current, bool sourceDeliversMjpeg)
        : QDialog(parent), current_(current)
    {
        setWindowTitle(QStringLiteral("視訊壓縮"));
        codecBox_ = new QComboBox;
        codecBox_->setObjectName(QStringLiteral("codecBox"));
        codecBox_->addItem(QStringLiteral("未壓縮（24 位元 RGB）"), static_cast<int>(Codec::Uncompressed));
        codecBox_->addItem(QStringLiteral("Motion JPEG"), static_cast<int>(Codec::Mjpeg));
        codecBox_->addItem(QStringLiteral("FFV1（無失真）"), static_cast<int>(Codec::Ffv1));
        codecBox_->addItem(QStringLiteral("MPEG-4 Part 2"), static_cast<int>(Codec::Mpeg4));
        if (sourceDeliversMjpeg)
            codecBox_->addItem(QStringLiteral("保留攝影機的 JPEG 畫面（不重新壓縮）"),
                               static_cast<int>(Codec::MjpegCopy));

        qualitySlider_ = new QSlider(Qt::Horizontal);
        qualitySlider_->setObjectName(QStringLiteral("qualitySlider"));
        qualitySlider_->setRange(1, 100);
        qualitySlider_->setValue(std::clamp(current.quality, 1, 100));
        auto* qualityValue = new QLabel(QString::number(qualitySlider_->value()));
        qualityValue->setMinimumWidth(qualityValue->fontMetrics().horizontalAdvance(QStringLiteral("100")));
        connect(qualitySlider_, &QSlider::valueChanged, qualityValue,
                [qualityValue](int value) { qualityValue->setNum(value); });
        auto* qualityRow = new QHBoxLayout;
        qualityRow->addWidget(qualitySlider_);
        qualityRow->addWidget(qualityValue);

        keyFrameBox_ = new QSpinBox;
        keyFrameBox_->setObjectName(QStringLiteral("keyFrameBox"));
        keyFrameBox_->setRange(1, kMaxKeyFrameInterval);
        keyFrameBox_->setSuffix(QStringLiteral(" 張"));
        keyFrameBox_->setValue(std::clamp(current.keyFrameInterval, 1, kMaxKeyFrameInterval));

        auto* form = new QFormLayout;
        form->addRow(QStringLiteral("壓縮方式："), codecBox_);
        form->addRow(QStringLiteral("品質："), qualityRow);
        form->addRow(QStringLiteral("關鍵畫面間隔："), keyFrameBox_);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(addOkCancel(this));

        connect(codecBox_, &QComboBox::currentIndexChanged, this, &CompressionDialog::enableSettings);
        // A codec this source cannot use falls back to Motion JPEG.
        const int index = codecBox_->findData(static_cast<int>(current.codec));
        codecBox_->setCurrentIndex(index >= 0 ? index : codecBox_->findData(static_cast<int>(Codec::Mjpeg)));
        enableSettings();
    }

    CompressionSettings chosen() const
    {
        CompressionSettings settings = current_;
        settings.codec = codec();
        settings.quality = qualitySlider_->value();
        settings.keyFrameInterval = keyFrameBox_->value();
        return settings;
    }

private:
    Codec codec() const { return static_cast<Codec>(codecBox_->currentData().toInt()); }

    void enableSettings()
    {
        qualitySlider_->setEnabled(usesQuality(codec()));
        keyFrameBox_->setEnabled(usesKeyFrames(codec()));
    }

    CompressionSettings current_;
    QComboBox* codecBox_;
    QSlider* qualitySlider_;
    QSpinBox* keyFrameBox_;
};

} // namespace

std::optional<CompressionSettings> runCompressionDialog(QWidget* parent, const CompressionSettings& current,
                                                        bool sourceDeliversMjpeg)
{
    CompressionDialog dialog(parent, current, sourceDeliversMjpeg);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.chosen();
}

} // namespace capwindow
