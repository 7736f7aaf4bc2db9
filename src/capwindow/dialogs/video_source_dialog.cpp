// The video source dialog: the driver's input and one row per control, each applied to
// the driver the moment it changes so the picture shows the effect. Cancel puts back the
// input and every control the user touched.
#include "capwindow/dialogs/dialog_buttons.h"
#include "capwindow/dialogs/driver_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>

namespace capwindow {
namespace {

// A slider position on the control's own steps from its minimum.
std::int32_t snapToStep(const ControlInfo& control, std::int32_t value)
{
    // Also keeps a step of 0 away from the division below.
    if (control.step <= 1)
        return value;
    // Adding half a step rounds to the nearest one: from minimum 0 with step 10, 14 becomes 10 and
    // 15 becomes 20. With maximum 25, the position 25 rounds to 30 and is cut back to 25. The sums
    // use 64 bits because value minus minimum can exceed 32.
    const std::int64_t steps = (static_cast<std::int64_t>(value) - control.minimum + control.step / 2) / control.step;
    return static_cast<std::int32_t>(std::min<std::int64_t>(control.minimum + steps * control.step, control.maximum));
}

// Widget signals lead to apply(), which notes a control's opening value before it writes to the
// driver. Those notes and originalInput_ are what restore() works from.
class VideoSourceDialog : public QDialog {
public:
    VideoSourceDialog(QWidget* parent, Driver& driver) : QDialog(parent), driver_(driver)
    {
        setWindowTitle(QStringLiteral("視訊來源"));
        auto* form = new QFormLayout;
        // Read before any widget can change the input.
        originalInput_ = driver_.input();

        const auto inputs = driver_.inputs();
        if (!inputs.empty()) {
            inputBox_ = new QComboBox;
            inputBox_->setObjectName(QStringLiteral("inputBox"));
            for (const auto& input : inputs)
                inputBox_->addItem(QString::fromStdString(input.name), input.index);
            inputBox_->setCurrentIndex(std::max(0, inputBox_->findData(originalInput_)));
            // Connected after the opening selection, so that merely opening the dialog sets no
            // input.
            connect(inputBox_, &QComboBox::currentIndexChanged, this, &VideoSourceDialog::applyInput);
            form->addRow(QStringLiteral("輸入："), inputBox_);
        }

        for (const auto& control : driver_.controls())
            addControlRow(form, control);
        if (driver_.controls().empty())
            form->addRow(new QLabel(QStringLiteral("這個來源沒有可調整的項目。")));

        auto* reset = new QPushButton(QStringLiteral("恢復預設值"));
        reset->setObjectName(QStringLiteral("resetButton"));
        reset->setEnabled(!controls_.empty());
        connect(reset, &QPushButton::clicked, this, &VideoSourceDialog::resetToDefaults);

        auto* bottom = new QHBoxLayout;
        bottom->addWidget(reset);
        bottom->addStretch();
        bottom->addWidget(addOkCancel(this));
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addLayout(bottom);
        setMinimumWidth(360);
    }

    // Puts back what the driver had when the dialog opened.
    void restore()
    {
        if (driver_.input() != originalInput_)
            driver_.setInput(originalInput_);
        for (const auto& [id, value] : touched_)
            driver_.setControl(id, value);
        touched_.clear();
    }

private:
    struct Row {
        ControlInfo info;
        // Signals are blocked inside, so a reset that has already written the value does not write
        // it a second time.
        std::function<void(std::int32_t)> show; // sets the widget without applying anything
    };

    // Builds one row by the control's kind. In each case the opening value is set before the
    // signal is connected, so opening writes nothing to the driver. The lambdas copy the control
    // and so do not depend on the list the reference came from.
    void addControlRow(QFormLayout* form, const ControlInfo& control)
    {
        const QString name = QStringLiteral("control_%1").arg(control.id);
        const QString label = QString::fromStdString(control.name) + QStringLiteral("：");
        Row row{control, {}};
        switch (control.kind) {
        case ControlInfo::Kind::Boolean: {
            auto* box = new QCheckBox;
            box->setObjectName(name);
            box->setChecked(control.value != 0);
            connect(box, &QCheckBox::toggled, this, [this, control](bool on) { apply(control, on ? 1 : 0); });
            row.show = [box](std::int32_t value) {
                const QSignalBlocker block(box);
                box->setChecked(value != 0);
            };
            form->addRow(label, box);
            break;
        }
        case ControlInfo::Kind::Menu: {
            auto* box = new QComboBox;
            box->setObjectName(name);
            for (std::size_t i = 0; i < control.menuItems.size(); ++i) {
                // The data holds the device's index, since skipping shifts the rows: "A", "", "C"
                // gives rows 0 and 1 with data 0 and 2.
                if (!control.menuItems[i].empty()) // an empty name is an index the device skips
                    box->addItem(QString::fromStdString(control.menuItems[i]), static_cast<int>(i));
            }
            // A value without an entry gives -1, which shows the box with nothing selected.
            box->setCurrentIndex(box->findData(control.value));
            connect(box, &QComboBox::currentIndexChanged, this, [this, control, box](int index) {
                if (index >= 0)
                    apply(control, box->itemData(index).toInt());
            });
            row.show = [box](std::int32_t value) {
                const QSignalBlocker block(box);
                box->setCurrentIndex(box->findData(value));
            };
            form->addRow(label, box);
            break;
        }
        case ControlInfo::Kind::Integer: {
            auto* slider = new QSlider(Qt::Horizontal);
            slider->setObjectName(name);
            slider->setRange(control.minimum, control.maximum);
            slider->setSingleStep(std::max(1, control.step));
            slider->setPageStep(std::max(1, control.step) * 10);
            slider->setValue(control.value);
            auto* value = new QLabel(QString::number(control.value));
            value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QString::number(control.maximum)) + 4);
            connect(slider, &QSlider::valueChanged, this, [this, control, value](int position) {
                // The slider may rest between two steps; only the label and the driver get the
                // rounded value.
                const std::int32_t snapped = snapToStep(control, position);
                value->setNum(snapped);
                apply(control, snapped);
            });
            row.show = [slider, value](std::int32_t v) {
                const QSignalBlocker block(slider);
                slider->setValue(v);
                // The blocked signal would have updated the label, so it is set here as well.
                value->setNum(v);
            };
            auto* line = new QHBoxLayout;
            line->addWidget(slider);
            line->addWidget(value);
            form->addRow(label, line);
            break;
        }
        }
        // Every case has to set row.show: resetToDefaults() calls it for each row, and calling an
        // empty std::function throws.
        controls_.push_back(std::move(row));
    }

    void apply(const ControlInfo& control, std::int32_t value)
    {
        // try_emplace keeps the first entry and control.value is the value from opening, so moving
        // a control from 50 to 60 and then 70 still records 50.
        touched_.try_emplace(control.id, control.value); // the value to put back on cancel
        driver_.setControl(control.id, value);
    }

    void applyInput(int index)
    {
        if (index < 0)
            return;
        // If the driver refuses the input, the box goes back to the one it reports. Blocking the
        // signal keeps that correction from calling this method again.
        if (!driver_.setInput(inputBox_->itemData(index).toInt())) {
            const QSignalBlocker block(inputBox_);
            inputBox_->setCurrentIndex(std::max(0, inputBox_->findData(driver_.input())));
        }
    }

    void resetToDefaults()
    {
        // Goes through apply(), so every control counts as touched and Cancel undoes a reset too.
        // show() then brings the widget in line.
        for (const auto& row : controls_) {
            apply(row.info, row.info.defaultValue);
            row.show(row.info.defaultValue);
        }
    }

    Driver& driver_;
    int originalInput_ = 0;
    QComboBox* inputBox_ = nullptr;
    std::vector<Row> controls_;
    // Control id to its value on opening, for changed controls only.
    std::map<std::uint32_t, std::int32_t> touched_;
};

} // namespace

void runVideoSourceDialog(QWidget* parent, Driver& driver)
{
    VideoSourceDialog dialog(parent, driver);
    // OK has nothing left to send, as the changes are already in the driver. Cancel and closing
    // the window both lead to the restore.
    if (dialog.exec() != QDialog::Accepted)
        dialog.restore();
}

} // namespace capwindow
