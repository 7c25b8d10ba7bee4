#pragma once

#include "Velmora/UI/VelmoraSettingsBezelFace.h"
#include "Velmora/UI/VelmoraSettingsBezelModifier.h"

#include <QAbstractButton>
#include <QPointer>

namespace velmora {

class VelmoraFocusRingOverlay;

// A push button in the settings bezel look, with its own keyboard focus
// ring: the ring shows only while keyboard navigation has put the focus on
// the button, never after a click.
class VelmoraSettingsBezelButton : public QAbstractButton {
public:
    VelmoraSettingsBezelButton(const QString& text, const VelmoraSettingsBezelModifier& look,
                               QWidget* parent = nullptr);
    ~VelmoraSettingsBezelButton() override;

    const VelmoraSettingsBezelModifier& look() const { return look_; }
    void setLook(const VelmoraSettingsBezelModifier& look);
    bool isKeyboardFocused() const { return isKeyboardFocused_; }

    // The bezel inside the widget: all of it, or inset by the reserved ring.
    QRectF bezelRect() const;
    // The face as it is drawn now.
    VelmoraSettingsBezelFace face() const;
    // The ring's outer edge in this widget's coordinates: 4 points outside
    // the bezel in both layouts (outside the widget when not reserved).
    QRectF focusRingRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    bool event(QEvent* event) override;

private:
    QFont labelFont() const;
    QSizeF labelSize() const;
    void setKeyboardFocused(bool focused);
    void updateOverlay();

    VelmoraSettingsBezelModifier look_;
    bool isKeyboardFocused_ = false;
    // Draws the ring over the neighbours when the layout leaves no room.
    QPointer<VelmoraFocusRingOverlay> overlay_;
};

} // namespace velmora
