#include "Velmora/UI/ProductCardStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velmora {

ProductCardStyle::ProductCardStyle(int spacing, QWidget* parent) : QWidget(parent), content_(new QVBoxLayout(this)) {
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(spacing);
    content_->setAlignment(Qt::AlignTop);
}

void ProductCardStyle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The stroke lies inside the border, so the shape is inset by half of it.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    // The regular material: the window colour lifted a little towards the
    // base colour of controls, so the card stands apart from the window.
    QColor material = palette().color(QPalette::Base);
    material.setAlphaF(0.72);
    painter.fillPath(path, material);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(borderOpacity);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

} // namespace velmora
