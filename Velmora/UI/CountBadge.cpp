#include "Velmora/UI/CountBadge.h"

#include "Velmora/UI/VelmoraTextStyle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

CountBadge::CountBadge(QWidget* parent) : QLabel(parent) {
    QFont digits = VelmoraTextStyle::caption();
    digits.setWeight(QFont::DemiBold);
    digits.setStyleHint(QFont::Monospace);
    setFont(digits);
    setContentsMargins(8, 4, 8, 4);
    setAlignment(Qt::AlignCenter);
    VelmoraTextStyle::setTextColor(*this, VelmoraTextStyle::secondary(*this));
}

void CountBadge::setCount(std::size_t count) {
    setText(QString::number(count));
}

void CountBadge::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The badge's own palette holds its weaker text, so a new appearance is
    // read from the one around it; setting the same colour again changes
    // nothing and ends here.
    if (event->type() == QEvent::PaletteChange && parentWidget())
        VelmoraTextStyle::setTextColor(*this, VelmoraTextStyle::secondary(*parentWidget()));
}

void CountBadge::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath capsule;
        const QRectF shape(rect());
        capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
        QColor quaternary = palette().color(QPalette::WindowText);
        quaternary.setAlphaF(0.1);
        painter.fillPath(capsule, quaternary);
    }
    QLabel::paintEvent(event);
}

} // namespace velmora
