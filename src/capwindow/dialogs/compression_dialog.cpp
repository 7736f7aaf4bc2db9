// The compression dialog: the codec of the recordings, the JPEG quality and the distance
// between key frames, each enabled only for the codecs that use it; and the sound: its
// source, rate and channels. It opens on the codec the next recording would use.
#include "capwindow/dialogs/dialog_buttons.h"
#include "capwindow/dialogs/driver_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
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
    CompressionDialog(QWidget* parent, const CompressionSettings& current, PixelFormat source,
                      const std::vector<SoundChoice>& sounds)
        : QDialog(parent), current_(current), sounds_(sounds)
    {
        setWindowTitle(QStringLiteral("視訊壓縮"));
        codecBox_ = new QComboBox;
        codecBox_->setObjectName(QStringLiteral("codecBox"));
        codecBox_->addItem(QStringLiteral("未壓縮（24 位元 RGB）"), static_cast<int>(Codec::Uncompressed));
        codecBox_->addItem(QStringLiteral("Motion JPEG"), static_cast<int>(Codec::Mjpeg));
        codecBox_->addItem(QStringLiteral("FFV1（無失真）"), static_cast<int>(Codec::Ffv1));
        codecBox_->addItem(QStringLiteral("MPEG-4 Part 2"), static_cast<int>(Codec::Mpeg4));
        if (copyCodecFor(source) == Codec::MjpegCopy)
            codecBox_->addItem(QStringLiteral("保留攝影機的 JPEG 畫面（不重新壓縮）"),
                               static_cast<int>(Codec::MjpegCopy));
        if (copyCodecFor(source) == Codec::H264Copy)
            codecBox_->addItem(QStringLiteral("保留攝影機的 H.264 畫面（不重新壓縮）"),
                               static_cast<int>(Codec::H264Copy));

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
        layout->addWidget(makeSoundSection());
        layout->addWidget(addOkCancel(this));

        connect(codecBox_, &QComboBox::currentIndexChanged, this, &CompressionDialog::enableSettings);
        // A codec this source cannot use falls back to Motion JPEG.
        const int index = codecBox_->findData(static_cast<int>(current.codec));
        codecBox_->setCurrentIndex(index >= 0 ? index : codecBox_->findData(static_cast<int>(Codec::Mjpeg)));
        enableSettings();
        // From the user's first pick on, the codec is the user's choice, kept whatever the
        // camera sends (picking the one shown counts as well).
        const auto picked = [this] { codecPicked_ = true; };
        connect(codecBox_, &QComboBox::activated, this, picked);
        connect(codecBox_, &QComboBox::currentIndexChanged, this, picked);
    }

    CompressionSettings chosen() const
    {
        CompressionSettings settings = current_;
        settings.codec = codec();
        settings.codecChosen = current_.codecChosen || codecPicked_;
        settings.quality = qualitySlider_->value();
        settings.keyFrameInterval = keyFrameBox_->value();
        const int source = soundBox_->currentIndex();
        if (source >= 0 && source < static_cast<int>(sounds_.size()))
            settings.sound = sounds_[static_cast<std::size_t>(source)];
        settings.sound.format.sampleRate = static_cast<std::uint32_t>(rateBox_->currentData().toUInt());
        settings.sound.format.channels = static_cast<std::uint16_t>(channelsBox_->currentData().toUInt());
        return settings;
    }

private:
    QGroupBox* makeSoundSection()
    {
        // The current choice stays offered even when its input is not listed now.
        const auto same = [this](const SoundChoice& c) { return c.sameSource(current_.sound); };
        if (current_.sound.kind != SoundChoice::Kind::Automatic && std::none_of(sounds_.begin(), sounds_.end(), same))
            sounds_.push_back(current_.sound);
        soundBox_ = new QComboBox;
        soundBox_->setObjectName(QStringLiteral("soundBox"));
        for (const SoundChoice& choice : sounds_)
            soundBox_->addItem(QString::fromStdString(choice.description));
        const auto current = std::find_if(sounds_.begin(), sounds_.end(), same);
        soundBox_->setCurrentIndex(current == sounds_.end() ? 0 : static_cast<int>(current - sounds_.begin()));

        rateBox_ = new QComboBox;
        rateBox_->setObjectName(QStringLiteral("soundRateBox"));
        for (const std::uint32_t rate : kSoundRates)
            rateBox_->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
        const int rate = rateBox_->findData(current_.sound.format.sampleRate);
        rateBox_->setCurrentIndex(rate >= 0 ? rate : rateBox_->count() - 1);

        channelsBox_ = new QComboBox;
        channelsBox_->setObjectName(QStringLiteral("soundChannelsBox"));
        channelsBox_->addItem(QStringLiteral("單聲道"), 1);
        channelsBox_->addItem(QStringLiteral("立體聲"), 2);
        channelsBox_->setCurrentIndex(current_.sound.format.channels == 1 ? 0 : 1);

        auto* group = new QGroupBox(QStringLiteral("聲音"));
        auto* form = new QFormLayout(group);
        form->addRow(QStringLiteral("來源："), soundBox_);
        form->addRow(QStringLiteral("取樣率："), rateBox_);
        form->addRow(QStringLiteral("聲道："), channelsBox_);
        const auto enableFormat = [this] {
            const int i = soundBox_->currentIndex();
            const bool inUse = i >= 0 && i < static_cast<int>(sounds_.size()) && sounds_[static_cast<std::size_t>(i)].inUse();
            rateBox_->setEnabled(inUse);
            channelsBox_->setEnabled(inUse);
        };
        connect(soundBox_, &QComboBox::currentIndexChanged, this, enableFormat);
        enableFormat();
        return group;
    }

    Codec codec() const { return static_cast<Codec>(codecBox_->currentData().toInt()); }

    void enableSettings()
    {
        qualitySlider_->setEnabled(usesQuality(codec()));
        keyFrameBox_->setEnabled(usesKeyFrames(codec()));
    }

    CompressionSettings current_;
    std::vector<SoundChoice> sounds_;
    QComboBox* codecBox_;
    QComboBox* soundBox_ = nullptr;
    QComboBox* rateBox_ = nullptr;
    QComboBox* channelsBox_ = nullptr;
    QSlider* qualitySlider_;
    QSpinBox* keyFrameBox_;
    bool codecPicked_ = false;
};

} // namespace

std::optional<CompressionSettings> runCompressionDialog(QWidget* parent, const CompressionSettings& current,
                                                        PixelFormat source,
                                                        const std::vector<SoundChoice>& sounds)
{
    CompressionDialog dialog(parent, current, source, sounds);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.chosen();
}

} // namespace capwindow
