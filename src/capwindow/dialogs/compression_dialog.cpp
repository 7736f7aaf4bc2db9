// The compression dialog: the codec of the recordings, the quality, H.264's speed step and
// hardware encoder, and the distance between key frames, each enabled only for the codecs
// that use it; the date and time in the picture, and its corner; and the sound: its source,
// rate and channels. It opens on the codec the next recording would use.
#include "capwindow/dialogs/dialog_buttons.h"
#include "capwindow/dialogs/driver_dialogs.h"

#include <QCheckBox>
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

// Upper end of the key frame box. A larger stored interval is clamped on opening, so 900 shows as
// 600 and goes back as 600 on OK.
constexpr int kMaxKeyFrameInterval = 600;

bool usesQuality(Codec codec) { return codec == Codec::Mjpeg || codec == Codec::Mpeg4 || codec == Codec::H264; }
// These two decide only which widgets are enabled. chosen() reads the disabled ones as well, so a
// value set for one codec survives a switch to another.
bool usesKeyFrames(Codec codec) { return codec == Codec::Mpeg4 || codec == Codec::Ffv1; }

// Edits a copy of the settings: the constructor fills the widgets from current_, enableSettings()
// greys out what the picked codec does not use, and chosen() reads the widgets back over the copy.
// Nothing reaches the caller until it asks for chosen().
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
        codecBox_->addItem(QStringLiteral("H.264（檔案最小，適合長時間監視）"), static_cast<int>(Codec::H264));
        // The copy entries depend on the source format, and copyCodecFor() gives one codec per
        // source, so at most one of the two is listed. That is why a stored copy codec may be
        // missing from the box later on.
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
        // Takes its text from the slider, after the clamp, because the signal that keeps the two
        // in step is connected only below and does not fire for the opening value.
        auto* qualityValue = new QLabel(QString::number(qualitySlider_->value()));
        // Reserves room for the widest value, so the slider does not change length as the number
        // goes from 9 to 100.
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

        speedBox_ = new QComboBox;
        speedBox_->setObjectName(QStringLiteral("speedBox"));
        speedBox_->addItem(QStringLiteral("最快（檔案較大）"), static_cast<int>(H264Speed::Fastest));
        speedBox_->addItem(QStringLiteral("快（建議）"), static_cast<int>(H264Speed::Fast));
        speedBox_->addItem(QStringLiteral("均衡"), static_cast<int>(H264Speed::Balanced));
        speedBox_->addItem(QStringLiteral("檔案最小（最耗電腦資源）"), static_cast<int>(H264Speed::Smallest));
        // findData() gives -1 for a value not in the list; the max turns that into row 0, the
        // fastest setting.
        speedBox_->setCurrentIndex(std::max(0, speedBox_->findData(static_cast<int>(current.h264Speed))));
        hardwareBox_ = new QCheckBox(QStringLiteral("本機有硬體編碼器時使用"));
        hardwareBox_->setObjectName(QStringLiteral("hardwareBox"));
        hardwareBox_->setChecked(current.h264Hardware);

        auto* form = new QFormLayout;
        form->addRow(QStringLiteral("壓縮方式："), codecBox_);
        form->addRow(QStringLiteral("品質："), qualityRow);
        form->addRow(QStringLiteral("H.264 速度："), speedBox_);
        form->addRow(QString(), hardwareBox_);
        form->addRow(QStringLiteral("關鍵畫面間隔："), keyFrameBox_);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        // Both sections must be built before enableSettings() first runs: it uses the timestamp
        // widgets, whose pointers are null until makeTimestampSection() has set them.
        layout->addWidget(makeTimestampSection());
        layout->addWidget(makeSoundSection());
        layout->addWidget(addOkCancel(this));

        connect(codecBox_, &QComboBox::currentIndexChanged, this, &CompressionDialog::enableSettings);
        // A codec this source cannot use falls back to Motion JPEG.
        const int index = codecBox_->findData(static_cast<int>(current.codec));
        codecBox_->setCurrentIndex(index >= 0 ? index : codecBox_->findData(static_cast<int>(Codec::Mjpeg)));
        // Called directly because setCurrentIndex() signals only a change. The first addItem()
        // already made row 0 current, so opening on the uncompressed codec would otherwise leave
        // every widget enabled.
        enableSettings();
        // From the user's first pick on, the codec is the user's choice, kept whatever the
        // camera sends (picking the one shown counts as well).
        const auto picked = [this] { codecPicked_ = true; };
        // Connected after the opening selection, so that the fallback or the stored codec does not
        // count as a pick. activated fires even when the user picks the row already shown;
        // currentIndexChanged also catches changes that do not come through the popup.
        connect(codecBox_, &QComboBox::activated, this, picked);
        connect(codecBox_, &QComboBox::currentIndexChanged, this, picked);
    }

    // Starts from the settings passed in, so any field without a widget here comes back unchanged.
    CompressionSettings chosen() const
    {
        CompressionSettings settings = current_;
        settings.codec = codec();
        // Once true this stays true: a later visit that leaves the codec box alone does not take
        // back an earlier choice.
        settings.codecChosen = current_.codecChosen || codecPicked_;
        settings.quality = qualitySlider_->value();
        settings.keyFrameInterval = keyFrameBox_->value();
        settings.h264Speed = static_cast<H264Speed>(speedBox_->currentData().toInt());
        settings.h264Hardware = hardwareBox_->isChecked();
        settings.timestamp = timestampBox_->isChecked();
        settings.timestampCorner = static_cast<Corner>(cornerBox_->currentData().toInt());
        const int source = soundBox_->currentIndex();
        // Replaces the whole sound choice, its format included, so the rate and channels must be
        // written after it or the boxes' values would be lost. With no valid row the previous
        // source stays.
        if (source >= 0 && source < static_cast<int>(sounds_.size()))
            settings.sound = sounds_[static_cast<std::size_t>(source)];
        settings.sound.format.sampleRate = static_cast<std::uint32_t>(rateBox_->currentData().toUInt());
        settings.sound.format.channels = static_cast<std::uint16_t>(channelsBox_->currentData().toUInt());
        return settings;
    }

private:
    QGroupBox* makeTimestampSection()
    {
        timestampBox_ = new QCheckBox(QStringLiteral("在畫面上加上日期與時間"));
        timestampBox_->setObjectName(QStringLiteral("timestampBox"));
        timestampBox_->setChecked(current_.timestamp);
        cornerBox_ = new QComboBox;
        cornerBox_->setObjectName(QStringLiteral("cornerBox"));
        cornerBox_->addItem(QStringLiteral("左上角"), static_cast<int>(Corner::TopLeft));
        cornerBox_->addItem(QStringLiteral("右上角"), static_cast<int>(Corner::TopRight));
        cornerBox_->addItem(QStringLiteral("左下角"), static_cast<int>(Corner::BottomLeft));
        cornerBox_->addItem(QStringLiteral("右下角"), static_cast<int>(Corner::BottomRight));
        cornerBox_->setCurrentIndex(std::max(0, cornerBox_->findData(static_cast<int>(current_.timestampCorner))));
        timestampNote_ = new QLabel(QStringLiteral("保留攝影機原本的畫面時無法加上日期與時間。"));
        timestampNote_->setObjectName(QStringLiteral("timestampNote"));
        timestampNote_->setWordWrap(true);
        auto* group = new QGroupBox(QStringLiteral("日期與時間"));
        auto* form = new QFormLayout(group);
        form->addRow(timestampBox_);
        form->addRow(QStringLiteral("位置："), cornerBox_);
        form->addRow(timestampNote_);
        connect(timestampBox_, &QCheckBox::toggled, this, &CompressionDialog::enableSettings);
        return group;
    }

    // Builds the sound rows and may extend sounds_. Row i of soundBox_ stands for sounds_[i],
    // which chosen() and enableFormat rely on, so the list must be complete before the box is
    // filled and must not be reordered afterwards.
    QGroupBox* makeSoundSection()
    {
        // The current choice stays offered even when its input is not listed now.
        const auto same = [this](const SoundChoice& c) { return c.sameSource(current_.sound); };
        // An Automatic choice is not added when it is missing from the list; the search below then
        // ends on row 0.
        if (current_.sound.kind != SoundChoice::Kind::Automatic && std::none_of(sounds_.begin(), sounds_.end(), same))
            sounds_.push_back(current_.sound);
        soundBox_ = new QComboBox;
        soundBox_->setObjectName(QStringLiteral("soundBox"));
        for (const SoundChoice& choice : sounds_)
            soundBox_->addItem(QString::fromStdString(choice.description));
        const auto current = std::find_if(sounds_.begin(), sounds_.end(), same);
        // Falls back to the first row when nothing matches. On an empty list the box has no rows,
        // its index stays -1, and the range checks elsewhere cover that.
        soundBox_->setCurrentIndex(current == sounds_.end() ? 0 : static_cast<int>(current - sounds_.begin()));

        rateBox_ = new QComboBox;
        rateBox_->setObjectName(QStringLiteral("soundRateBox"));
        for (const std::uint32_t rate : kSoundRates)
            rateBox_->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
        const int rate = rateBox_->findData(current_.sound.format.sampleRate);
        // A stored rate that is not among kSoundRates selects the last one in the list.
        rateBox_->setCurrentIndex(rate >= 0 ? rate : rateBox_->count() - 1);

        channelsBox_ = new QComboBox;
        channelsBox_->setObjectName(QStringLiteral("soundChannelsBox"));
        channelsBox_->addItem(QStringLiteral("單聲道"), 1);
        channelsBox_->addItem(QStringLiteral("立體聲"), 2);
        // Only a count of exactly 1 shows as mono. Any other stored count, 0 or 6 for instance,
        // shows as stereo and is returned as 2.
        channelsBox_->setCurrentIndex(current_.sound.format.channels == 1 ? 0 : 1);

        auto* group = new QGroupBox(QStringLiteral("聲音"));
        auto* form = new QFormLayout(group);
        form->addRow(QStringLiteral("來源："), soundBox_);
        form->addRow(QStringLiteral("取樣率："), rateBox_);
        form->addRow(QStringLiteral("聲道："), channelsBox_);
        // Rate and channels can be changed only while the selected source is in use. They keep
        // their values when greyed out, so switching the sound off and on again loses nothing.
        const auto enableFormat = [this] {
            const int i = soundBox_->currentIndex();
            const bool inUse = i >= 0 && i < static_cast<int>(sounds_.size()) && sounds_[static_cast<std::size_t>(i)].inUse();
            rateBox_->setEnabled(inUse);
            channelsBox_->setEnabled(inUse);
        };
        connect(soundBox_, &QComboBox::currentIndexChanged, this, enableFormat);
        // The opening row was selected before the signal was connected, so the first state has to
        // be set by hand.
        enableFormat();
        return group;
    }

    // Reads the codec from the entry's data, not its row number, because the rows after H.264
    // depend on the source.
    Codec codec() const { return static_cast<Codec>(codecBox_->currentData().toInt()); }

    // Runs on each codec change and each toggle of the timestamp box. It changes only what is
    // enabled or visible, never a value, so it can be called again at any time once the widgets
    // exist.
    void enableSettings()
    {
        qualitySlider_->setEnabled(usesQuality(codec()));
        keyFrameBox_->setEnabled(usesKeyFrames(codec()));
        speedBox_->setEnabled(codec() == Codec::H264);
        hardwareBox_->setEnabled(codec() == Codec::H264);
        // Copied frames are stored as the camera made them: nothing can be drawn into them.
        const bool drawable = !copiesFrames(codec());
        timestampBox_->setEnabled(drawable);
        // The corner needs both a codec that can be drawn into and the box checked. The check mark
        // itself is kept while disabled and applies again when such a codec is picked.
        cornerBox_->setEnabled(drawable && timestampBox_->isChecked());
        timestampNote_->setVisible(!drawable);
    }

    // The settings as they were on opening. chosen() copies them and leaves this member alone, so
    // it can be called repeatedly.
    CompressionSettings current_;
    std::vector<SoundChoice> sounds_;
    QComboBox* codecBox_;
    QComboBox* soundBox_ = nullptr;
    QComboBox* rateBox_ = nullptr;
    QComboBox* channelsBox_ = nullptr;
    QSlider* qualitySlider_;
    QSpinBox* keyFrameBox_;
    QComboBox* speedBox_;
    QCheckBox* hardwareBox_;
    QCheckBox* timestampBox_ = nullptr;
    QComboBox* cornerBox_ = nullptr;
    QLabel* timestampNote_ = nullptr;
    // Set by a pick during this visit only; earlier visits are remembered in current_.codecChosen.
    bool codecPicked_ = false;
};

} // namespace

// Cancel and closing the window both end as a rejection and give nullopt, so the caller can keep
// its settings untouched.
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
