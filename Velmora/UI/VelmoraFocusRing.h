#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace velmora {

// The keyboard focus ring of the application's own controls: a rounded
// outline stroked inside `outer`, so that its outer edge is `outer`.
struct VelmoraFocusRing {
    static constexpr qreal lineWidth = 2.5;

    static void paint(QPainter& painter, const QRectF& outer, qreal cornerRadius, const QColor& color);
};

} // namespace velmora
