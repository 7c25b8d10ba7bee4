/*
 * Turns one button state into colours, measures and the painted bezel, using nothing but its own
 * fields. The caller sizes the button with size(), paints the bezel, then writes the label inside
 * labelRect() after applying opacity() itself.
 */
#include "Velmora/UI/VelmoraSettingsBezelFace.h"

#include <QPainter>
#include <QPen>

namespace velmora {

QColor VelmoraSettingsBezelFace::textColor() const {
    // A plain button has no filled ground, so its fill colour serves as the text colour in both
    // schemes.
    if (!prominent) return fill;
    if (colorScheme == VelmoraColorScheme::dark && usesDarkTextInDarkMode) return Qt::black;
    return Qt::white;
}

QColor VelmoraSettingsBezelFace::background() const {
    return prominent ? fill : QColor(Qt::transparent);
}

qreal VelmoraSettingsBezelFace::opacity() const {
    if (!isEnabled) return 0.45;
    return isPressed ? 0.82 : 1.0;
}

QSizeF VelmoraSettingsBezelFace::size(const QSizeF& labelSize) const {
    // labelRect() takes off the same padding: a 40 by 17 label with vertical padding 6 gives 68 by
    // 29, and back.
    return QSizeF(labelSize.width() + 2 * horizontalPadding, labelSize.height() + 2 * verticalPadding);
}

QRectF VelmoraSettingsBezelFace::labelRect(const QRectF& bezel) const {
    return bezel.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
}

void VelmoraSettingsBezelFace::paintBezel(QPainter& painter, const QRectF& bezel) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (prominent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background());
        painter.drawRoundedRect(bezel, cornerRadius, cornerRadius);
    } else {
        // Stroked inside the bezel, as the filled look would cover it.
        const qreal inset = borderWidth() / 2;
        // A pen is centred on its path. Moving the path in by 0.5 and using radius 7.5 puts the
        // outer edge of the 1 wide line on the bezel with radius 8.
        painter.setPen(QPen(fill, borderWidth()));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bezel.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                                cornerRadius - inset);
    }
    painter.restore();
}

} // namespace velmora
