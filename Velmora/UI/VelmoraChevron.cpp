/*
 * Paints a chevron at a stored angle, which is set at once or reached through an animation of the
 * rotation property. Changes to angle and colour schedule a repaint, and paintEvent draws from the
 * stored values alone.
 */
#include "Velmora/UI/VelmoraChevron.h"

#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/VelmoraMotion.h"
#include "Velmora/UI/VelmoraSymbol.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace velmora {

VelmoraChevron::VelmoraChevron(double pointSize, QWidget* parent) : QWidget(parent), pointSize_(pointSize) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    PaletteFollower::follow(*this, [this] {
        if (colorIsSet_) return;
        color_ = palette().color(QPalette::WindowText);
        update();
    });
}

void VelmoraChevron::setRotation(qreal degrees) {
    if (rotation_ == degrees) return;
    rotation_ = degrees;
    update();
}

void VelmoraChevron::turn(qreal degrees, bool animated) {
    // A running animation would overwrite the angle with its next step, so it is deleted before
    // the angle is set.
    if (!animated) {
        // A turn still on its way stops where it is asked to end.
        if (auto* running = VelmoraMotion::running(*this, "rotation")) delete running;
        setRotation(degrees);
        return;
    }
    VelmoraMotion::animate(*this, "rotation", degrees, VelmoraMotion::Durations::disclosureSeconds, *this);
}

void VelmoraChevron::setColor(const QColor& color) {
    colorIsSet_ = true;
    color_ = color;
    update();
}

void VelmoraChevron::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(-pointSize_ / 2, -pointSize_ / 2, pointSize_, pointSize_);
    // With the origin at the widget's centre, the box lies evenly around it and the chevron turns
    // about its middle. At rotation 0 the symbol is turned by -90 degrees, from down to right; at
    // 90 it is drawn unturned.
    painter.translate(QRectF(rect()).center());
    // The drawn symbol points down, a quarter turn on from right.
    painter.rotate(rotation_ - 90);
    VelmoraSymbol::paint(painter, "chevron.down", box, color_);
}

} // namespace velmora
