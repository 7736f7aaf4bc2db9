#pragma once
// A pair of up/down arrows linked to an edit box, as the settings dialog uses them.
//
// The position is a signed 16-bit value. Once the control has been shown it writes its
// position into its box as plain decimal digits whenever the position is set, and
// whenever the user steps it with its arrows or with the Up and Down keys in the box.
// A step moves by 1 from the number in the box (or the stored position when the box holds
// no number) and stops at Min and Max; there is no wrapping. A position set from code is
// kept and shown as it is, even outside Min..Max.
#include <QWidget>

#include <cstdint>

class QLineEdit;
class QTimer;

class TUpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int min READ min WRITE setMin)
    Q_PROPERTY(int max READ max WRITE setMax)
    Q_PROPERTY(int position READ position WRITE setPosition)

public:
    explicit TUpDown(QWidget* parent = nullptr);

    // Links the box. The box's Up and Down keys then step this control.
    void setAssociate(QLineEdit* box);
    QLineEdit* associate() const { return box_; }

    int min() const { return min_; }
    int max() const { return max_; }
    void setMin(int value) { min_ = cut16(value); }
    void setMax(int value) { max_ = cut16(value); }

    int position() const { return position_; }
    // Stores the position cut to 16 bits; writes it into the box once the control is shown.
    void setPosition(int value);

    // One step as the arrows and keys make it: +1 (up) or -1 (down).
    void step(int direction);

    // The low 16 bits of a 32-bit value, read as a signed 16-bit number.
    static int cut16(std::int64_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)); }

    QSize sizeHint() const override { return {17, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void writeToBox();
    std::int64_t currentValue() const;

    QLineEdit* box_ = nullptr;
    QTimer* repeat_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int pressed_ = 0; // +1 upper arrow held, -1 lower arrow held, 0 none
    bool shown_ = false;
};
