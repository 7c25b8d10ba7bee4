/*
 * Gives a button an icon that is painted live instead of from a stored picture. The indicator
 * holds the angle, the icon engine reads it at every paint, and each step of the animation stores
 * a new angle and asks the button to repaint. Where motion is reduced there is no animation and
 * the angle stays 0.
 */
#include "Velmora/UI/VelmoraActivityIndicator.h"

#include "Velmora/UI/VelmoraMotion.h"

#include <QAbstractButton>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include <algorithm>

namespace velmora {

namespace {

// Draws the indicator's arc at its current angle, in the button's text
// colour, wherever the button paints its icon.
class ActivityIconEngine final : public QIconEngine {
public:
    ActivityIconEngine(QPointer<VelmoraActivityIndicator> indicator, QColor color)
        : indicator_(std::move(indicator)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        // Copies of the icon can outlive the indicator; the guarded pointer is then null and the
        // arc is drawn from the top.
        const double angle = indicator_ ? indicator_->angle() : 0;
        const double side = std::min(rect.width(), rect.height());
        const double pen = std::max(1.5, side / 8);
        // The stroke reaches half a pen beyond its path on either side. A side of 16 gives a pen
        // of 2 and a box of 14, so the ring measures 16 across.
        const QRectF box(rect.center().x() - side / 2 + pen / 2, rect.center().y() - side / 2 + pen / 2, side - pen,
                         side - pen);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QColor track = color_;
        track.setAlphaF(track.alphaF() * 0.25f);
        painter->setPen(QPen(track, pen));
        painter->drawEllipse(box);
        // The arc covers 100 degrees, and its negative span runs clockwise. At angle 90 the start
        // is (90 - 90) * 16 = 0, which is three o'clock.
        painter->setPen(QPen(color_, pen, Qt::SolidLine, Qt::RoundCap));
        // Qt counts sixteenths of a degree, counter-clockwise from three o'clock.
        painter->drawArc(box, static_cast<int>((90 - angle) * 16), -100 * 16);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return picture;
    }

    // The copy points to the same indicator, so it shows the same angle.
    QIconEngine* clone() const override { return new ActivityIconEngine(indicator_, color_); }
    QString key() const override { return QStringLiteral("VelmoraActivityIndicator"); }

private:
    QPointer<VelmoraActivityIndicator> indicator_;
    QColor color_;
};

} // namespace

VelmoraActivityIndicator::VelmoraActivityIndicator(QAbstractButton& button, const QColor& color) : QObject(&button) {
    setObjectName(QStringLiteral("velmora.activity_indicator"));
    // The button's earlier icon is not kept; whoever wants it back has to set it again.
    button.setIcon(QIcon(new ActivityIconEngine(this, color)));
    if (VelmoraMotion::isReduced(button)) return;
    turning_ = new QVariantAnimation(this);
    turning_->setStartValue(0.0);
    turning_->setEndValue(360.0);
    turning_->setDuration(turnMilliseconds);
    // A loop count of -1 repeats without end, until the animation goes with its parent, this
    // indicator.
    turning_->setLoopCount(-1);
    QPointer<QAbstractButton> target(&button);
    QObject::connect(turning_, &QVariantAnimation::valueChanged, this, [this, target](const QVariant& value) {
        angle_ = value.toDouble();
        if (target) target->update();
    });
    turning_->start();
}

bool VelmoraActivityIndicator::isTurning() const {
    return turning_ && turning_->state() == QAbstractAnimation::Running;
}

} // namespace velmora
