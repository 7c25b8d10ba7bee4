#pragma once

#include "Velmora/UI/VelmoraSettingsBezelFace.h"
#include "Velmora/UI/VelmoraSettingsBezelModifier.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>

#include <optional>

namespace velmora {

class VelmoraFocusRingOverlay;

// A push button in the settings bezel look, with its own keyboard focus
// ring: the ring shows only while keyboard navigation has put the focus on
// the button, never after a click.
class VelmoraSettingsBezelButton : public QAbstractButton {
    Q_OBJECT
    // 0 while the label and fill of before a fade show, 1 once the ones set
    // after it do.
    Q_PROPERTY(qreal labelTransition READ labelTransition WRITE setLabelTransition)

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

    // Fades from the label and fill shown now to the ones set next, over
    // `seconds`, ease-in-out; at once where the desktop reduces motion or
    // the button is not on screen. The button's text is the new one from
    // the start.
    void fadeToNextLabel(double seconds);
    // Shows the label set last, ending a fade still under way.
    void finishLabelFade();
    qreal labelTransition() const { return labelTransition_; }
    void setLabelTransition(qreal transition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    bool event(QEvent* event) override;

private:
    struct FadingLabel {
        QString text;
        QIcon icon;
        QColor fill;
    };

    QFont labelFont() const;
    QSizeF labelSize() const { return labelSize(text(), icon()); }
    QSizeF labelSize(const QString& text, const QIcon& icon) const;
    void paintLabel(QPainter& painter, const VelmoraSettingsBezelFace& face, const QRectF& bezel, const QString& text,
                    const QIcon& icon, qreal opacity) const;
    void setKeyboardFocused(bool focused);
    void updateOverlay();

    VelmoraSettingsBezelModifier look_;
    bool isKeyboardFocused_ = false;
    std::optional<FadingLabel> fadingLabel_;
    qreal labelTransition_ = 1;
    // Draws the ring over the neighbours when the layout leaves no room.
    QPointer<VelmoraFocusRingOverlay> overlay_;
};

} // namespace velmora
