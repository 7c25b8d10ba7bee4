#pragma once

#include "Velmora/UI/VelmoraSwitchFace.h"
#include "Velmora/UI/VelmoraSwitchToggleStyle.h"

#include <QAbstractButton>

namespace velmora {

// The application's on/off switch: a capsule track with a sliding knob in
// the brand accent, its own keyboard focus ring, Space to toggle, and one
// accessibility element, a check box over the track (VelmoraSwitchElement).
// The value is the button's checked state; `toggled` reports changes.
class VelmoraSwitchControl : public QAbstractButton {
public:
    // Around the face, holding the focus ring.
    static constexpr qreal margin = 4;

    VelmoraSwitchControl(const VelmoraSwitchToggleStyle& style, const QString& label, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    const VelmoraSwitchToggleStyle& style() const { return style_; }
    bool isKeyboardFocused() const { return isKeyboardFocused_; }

    // The track in this widget's coordinates.
    QRectF trackRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    qreal labelWidth() const;

    VelmoraSwitchToggleStyle style_;
    bool isKeyboardFocused_ = false;
};

} // namespace velmora
