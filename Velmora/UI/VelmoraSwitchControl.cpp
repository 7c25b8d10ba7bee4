/*
 * Computes the switch's geometry, paints label, track and focus ring, and turns key presses into
 * changes of the button's checked state. Painting, the size hint and the accessibility bounds all
 * rest on `labelWidth()` and `trackRect()`, so these must agree. Space flips the switch on the
 * press and its release is consumed; other keys go to the base class. The focus events keep the
 * one extra piece of state, whether the ring shows.
 */
#include "Velmora/UI/VelmoraSwitchControl.h"

#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraFocusRing.h"
#include "Velmora/UI/VelmoraSwitchElement.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

namespace {

// Focus that comes by a mouse click or by window activation is not counted, so it brings no ring.
bool isKeyboardFocusReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

VelmoraSwitchControl::VelmoraSwitchControl(const VelmoraSwitchToggleStyle& style, const QString& label, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    VelmoraSwitchElement::installFactory();
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

qreal VelmoraSwitchControl::labelWidth() const {
    // Zero leaves out the spacing as well, so without a visible label the track starts right at
    // the margin.
    if (!style_.showsLabel || text().isEmpty()) return 0;
    return std::ceil(QFontMetricsF(font()).horizontalAdvance(text())) + VelmoraSwitchFace::labelSpacing;
}

QRectF VelmoraSwitchControl::trackRect() const {
    const qreal top = (height() - VelmoraSwitchFace::trackHeight) / 2;
    return QRectF(margin + labelWidth(), top, VelmoraSwitchFace::trackWidth, VelmoraSwitchFace::trackHeight);
}

QSize VelmoraSwitchControl::sizeHint() const {
    const qreal labelHeight = style_.showsLabel ? QFontMetricsF(font()).height() : 0;
    const qreal faceHeight = std::max<qreal>(VelmoraSwitchFace::trackHeight, labelHeight);
    // Without a label this gives 44 + 2 * 4 = 52 by 26 + 2 * 4 = 34.
    return QSize(static_cast<int>(std::ceil(labelWidth() + VelmoraSwitchFace::trackWidth + 2 * margin)),
                 static_cast<int>(std::ceil(faceHeight + 2 * margin)));
}

void VelmoraSwitchControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor accent = VelmoraBrand::accent().resolved(*this);
    const QRectF track = trackRect();
    if (style_.showsLabel && !text().isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        // The text area ends one label spacing before the track, which leaves exactly the
        // rounded-up text width.
        painter.drawText(QRectF(margin, 0, track.left() - margin - VelmoraSwitchFace::labelSpacing, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
    VelmoraSwitchFace{isOn()}.paintTrack(painter, track, accent, palette().color(QPalette::WindowText));
    if (isKeyboardFocused_) {
        // A capsule around the whole face, label included.
        VelmoraFocusRing::paint(painter, QRectF(rect()), height() / 2.0, accent);
    }
}

// A held Space flips the switch once, since auto-repeat presses are consumed without a change.
// `toggle()` emits `toggled` but not `clicked`.
void VelmoraSwitchControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    // Handled whether or not the switch may change, so that Space never
    // reaches the window behind a disabled switch.
    if (isEnabled() && !event->isAutoRepeat()) toggle();
    event->accept();
}

void VelmoraSwitchControl::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // The press has already done the work; the base class acts on the release of Space, so it
        // must not see this one.
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void VelmoraSwitchControl::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    isKeyboardFocused_ = isKeyboardFocusReason(event->reason());
    update();
}

void VelmoraSwitchControl::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    isKeyboardFocused_ = false;
    update();
}

bool VelmoraSwitchControl::hitButton(const QPoint& position) const {
    // The label takes clicks too; only the outer margin kept for the ring does not.
    return QRectF(rect()).adjusted(margin, margin, -margin, -margin).contains(position);
}

} // namespace velmora
