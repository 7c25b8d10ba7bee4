#include "Velmora/UI/VelmoraFocusRing.h"

#include <QPainter>
#include <QPen>

namespace velmora {

void VelmoraFocusRing::paint(QPainter& painter, const QRectF& outer, qreal cornerRadius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path: half the width inwards keeps it
    // inside the bounds.
    const qreal inset = lineWidth / 2;
    const qreal radius = std::max<qreal>(0, cornerRadius - inset);
    painter.drawRoundedRect(outer.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

} // namespace velmora
