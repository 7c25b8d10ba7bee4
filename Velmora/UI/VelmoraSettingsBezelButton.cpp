/*
 * Paints and runs a push button from its look, its enablement and press, and the way it got the
 * focus. face() gathers these afresh for sizing and painting, so no drawn state is stored that
 * could go stale. A label fade keeps the old text, icon and fill beside the new ones until
 * labelTransition reaches 1. The focus ring is painted by the button itself when the look reserves
 * a margin, and otherwise by an overlay that is a sibling of the button and has to be kept in step
 * with it.
 */
#include "Velmora/UI/VelmoraSettingsBezelButton.h"

#include "Velmora/UI/EffectiveAppearance.h"
#include "Velmora/UI/VelmoraFocusRing.h"
#include "Velmora/UI/VelmoraMotion.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QFontMetricsF>
#include <QPainter>
#include <QPropertyAnimation>

#include <cmath>

namespace velmora {

// The ring of a button whose layout has no room for it, laid over the
// button's neighbours. A focus frame, so that pointer events pass through
// it to whatever is below and assistive software never lists it.
class VelmoraFocusRingOverlay : public QFocusFrame {
public:
    explicit VelmoraFocusRingOverlay(QWidget* parent) : QFocusFrame(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    // Both values are set by updateOverlay before the overlay is shown.
    QColor color;
    qreal cornerRadius = 8;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        VelmoraFocusRing::paint(painter, QRectF(rect()), cornerRadius, color);
    }
};

namespace {

constexpr int iconSpacing = 6;

bool isKeyboardNavigation(Qt::FocusReason reason) {
    // Any other reason, such as a click or the window becoming active, counts as no keyboard
    // navigation and leaves the ring off.
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

VelmoraSettingsBezelButton::VelmoraSettingsBezelButton(const QString& text, const VelmoraSettingsBezelModifier& look,
                                                       QWidget* parent)
    : QAbstractButton(parent), look_(look) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    // The face has no hover state, so the pointer entering or leaving needs no repaint.
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

VelmoraSettingsBezelButton::~VelmoraSettingsBezelButton() {
    // The overlay is a child of the button's parent and would outlive the button. If the parent
    // has already deleted it, the QPointer is null and this does nothing.
    delete overlay_.data();
}

void VelmoraSettingsBezelButton::setLook(const VelmoraSettingsBezelModifier& look) {
    look_ = look;
    // The padding and the reserved margin are part of the size hint, so a new look can change the
    // layout and not just the colours.
    updateGeometry();
    updateOverlay();
    update();
}

QFont VelmoraSettingsBezelButton::labelFont() const {
    QFont labelFont = font();
    labelFont.setWeight(QFont::Medium);
    return labelFont;
}

QSizeF VelmoraSettingsBezelButton::labelSize(const QString& label, const QIcon& symbol) const {
    const QFontMetricsF metrics(labelFont());
    qreal width = metrics.horizontalAdvance(label);
    qreal height = metrics.height();
    if (!symbol.isNull()) {
        // The spacing counts only between an icon and a text: a 16 wide icon with a 40 wide label
        // takes 62, the icon alone 16.
        width += iconSize().width() + (label.isEmpty() ? 0 : iconSpacing);
        height = std::max<qreal>(height, iconSize().height());
    }
    return QSizeF(std::ceil(width), std::ceil(height));
}

VelmoraSettingsBezelFace VelmoraSettingsBezelButton::face() const {
    VelmoraSettingsBezelFace face;
    face.colorScheme = colorScheme(effectiveAppearance(*this));
    face.isEnabled = isEnabled();
    face.fill = look_.fill.resolved(*this);
    face.prominent = look_.prominent;
    face.usesDarkTextInDarkMode = look_.usesDarkTextInDarkMode;
    face.verticalPadding = look_.verticalPadding;
    face.isPressed = isDown();
    return face;
}

QRectF VelmoraSettingsBezelButton::bezelRect() const {
    const qreal margin = look_.reservesFocusRing ? VelmoraSettingsBezelModifier::reservedFocusRingMargin : 0;
    return QRectF(rect()).adjusted(margin, margin, -margin, -margin);
}

QRectF VelmoraSettingsBezelButton::focusRingRect() const {
    const qreal margin = VelmoraSettingsBezelModifier::reservedFocusRingMargin;
    // With a reserved margin this is the widget's own rectangle, 4 in and 4 out again; without one
    // it reaches 4 past each edge.
    return bezelRect().adjusted(-margin, -margin, margin, margin);
}

QSize VelmoraSettingsBezelButton::sizeHint() const {
    const QSizeF bezel = face().size(labelSize());
    const qreal margin = look_.reservesFocusRing ? 2 * VelmoraSettingsBezelModifier::reservedFocusRingMargin : 0;
    // A bezel of 68 by 29 gives that size as it is, or 76 by 37 with the ring's margin on both
    // sides.
    return QSize(static_cast<int>(std::ceil(bezel.width() + margin)),
                 static_cast<int>(std::ceil(bezel.height() + margin)));
}

void VelmoraSettingsBezelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    VelmoraSettingsBezelFace current = face();
    const QRectF bezel = bezelRect();
    const qreal shown = fadingLabel_ ? labelTransition_ : 1;
    if (fadingLabel_) {
        const QColor& from = fadingLabel_->fill;
        const QColor to = current.fill;
        // Each channel moves in a straight line: red from 0.2 to 0.6 is 0.3 when a quarter is
        // done. The text of a plain button and the ring take their colour from this fill, so they
        // blend along with it.
        current.fill = QColor::fromRgbF(
            from.redF() + (to.redF() - from.redF()) * shown, from.greenF() + (to.greenF() - from.greenF()) * shown,
            from.blueF() + (to.blueF() - from.blueF()) * shown, from.alphaF() + (to.alphaF() - from.alphaF()) * shown);
    }

    painter.save();
    painter.setOpacity(current.opacity());
    current.paintBezel(painter, bezel);
    // Both labels are centred on their own, so texts of different widths cross over in place.
    if (fadingLabel_) paintLabel(painter, current, bezel, fadingLabel_->text, fadingLabel_->icon, 1 - shown);
    paintLabel(painter, current, bezel, text(), icon(), shown);
    painter.restore();

    // The ring belongs to the button, not to its face: it keeps full
    // opacity whatever the press or enablement.
    if (isKeyboardFocused_ && look_.reservesFocusRing) {
        VelmoraFocusRing::paint(painter, focusRingRect(), look_.focusRingCornerRadius(), current.fill);
    }
}

void VelmoraSettingsBezelButton::paintLabel(QPainter& painter, const VelmoraSettingsBezelFace& face,
                                            const QRectF& bezel, const QString& label, const QIcon& symbol,
                                            qreal opacity) const {
    if (opacity <= 0) return;
    painter.save();
    // Multiplied with the face's opacity, not set in its place: a disabled button halfway through
    // a fade draws each label at 0.45 * 0.5 = 0.225.
    painter.setOpacity(painter.opacity() * opacity);
    const QRectF labelArea = face.labelRect(bezel);
    const QSizeF content = labelSize(label, symbol);
    // Centred on the label area without being clipped to it, so a button narrower than its hint
    // lets the label run over evenly on both sides.
    QRectF contentRect(
        QPointF(labelArea.center().x() - content.width() / 2, labelArea.center().y() - content.height() / 2), content);
    if (!symbol.isNull()) {
        const QRectF iconRect(contentRect.left(), contentRect.center().y() - iconSize().height() / 2.0,
                              iconSize().width(), iconSize().height());
        symbol.paint(&painter, iconRect.toAlignedRect());
        contentRect.setLeft(iconRect.right() + iconSpacing);
    }
    painter.setFont(labelFont());
    painter.setPen(face.textColor());
    painter.drawText(contentRect, Qt::AlignCenter | Qt::TextSingleLine, label);
    painter.restore();
}

void VelmoraSettingsBezelButton::fadeToNextLabel(double seconds) {
    if (VelmoraMotion::isReduced(*this) || !isVisible()) {
        finishLabelFade();
        return;
    }
    // Takes what is set at this moment, so call this before setText, setIcon or setLook. During an
    // earlier fade it takes the label set last, not the mixture on screen.
    fadingLabel_ = FadingLabel{text(), icon(), face().fill};
    // Has to be 0 before animate, which starts from the current value; left at 1 there would be
    // nothing to fade.
    labelTransition_ = 0;
    VelmoraMotion::animate(*this, "labelTransition", qreal(1), seconds, *this);
}

void VelmoraSettingsBezelButton::finishLabelFade() {
    // Deleted first, so that no later tick can move the transition back below 1.
    if (auto* running = VelmoraMotion::running(*this, "labelTransition")) delete running;
    setLabelTransition(1);
}

void VelmoraSettingsBezelButton::setLabelTransition(qreal transition) {
    labelTransition_ = transition;
    // Dropping the old label sends paintEvent back to drawing one label at full strength.
    if (labelTransition_ >= 1) fadingLabel_.reset();
    update();
}

void VelmoraSettingsBezelButton::setKeyboardFocused(bool focused) {
    if (isKeyboardFocused_ == focused) return;
    isKeyboardFocused_ = focused;
    updateOverlay();
    update();
}

void VelmoraSettingsBezelButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    setKeyboardFocused(isKeyboardNavigation(event->reason()));
}

void VelmoraSettingsBezelButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    setKeyboardFocused(false);
}

bool VelmoraSettingsBezelButton::hitButton(const QPoint& position) const {
    // The reserved margin holds only the ring; clicks there miss the button.
    return bezelRect().contains(position);
}

bool VelmoraSettingsBezelButton::event(QEvent* event) {
    // The base class goes first, so that updateOverlay sees the state as it is after the event.
    const bool handled = QAbstractButton::event(event);
    switch (event->type()) {
    // The overlay is placed in the parent's coordinates and copies the fill, so moves, resizes and
    // changes of visibility, parent or colour all have to be passed on to it.
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::DynamicPropertyChange:
        updateOverlay();
        break;
    default:
        break;
    }
    return handled;
}

void VelmoraSettingsBezelButton::updateOverlay() {
    const bool shows = isKeyboardFocused_ && !look_.reservesFocusRing && isVisible() && parentWidget() != nullptr;
    if (!shows) {
        if (overlay_) overlay_->hide();
        return;
    }
    // After a change of parent the old overlay still sits in the former one, where the button's
    // geometry means nothing, so a new one is made.
    if (!overlay_ || overlay_->parentWidget() != parentWidget()) {
        delete overlay_.data();
        overlay_ = new VelmoraFocusRingOverlay(parentWidget());
    }
    overlay_->color = face().fill;
    overlay_->cornerRadius = look_.focusRingCornerRadius();
    // The same 4 as reservedFocusRingMargin: a 68 by 29 button at (10, 10) gets an overlay of 76
    // by 37 at (6, 6).
    overlay_->setGeometry(geometry().adjusted(-4, -4, 4, 4));
    overlay_->show();
    // Siblings added after the overlay would otherwise cover the ring.
    overlay_->raise();
    overlay_->update();
}

} // namespace velmora
