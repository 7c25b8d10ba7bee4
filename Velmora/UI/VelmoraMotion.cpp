/*
 * Runs the views' short transitions as property animations parented to the object they change, so
 * that running() can find them again among its children. setShown opens and closes a widget by
 * animating its maximum height, and keeps the widget's own maximum in a dynamic property until the
 * change is over. Removing a row takes two calls: pictureOfRow while the row is still in its
 * layout, then closeRemovedRow once the list has been rebuilt.
 */
#include "Velmora/UI/VelmoraMotion.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr const char* removedRowName = "velmora.removed_row";
// Holds the body's own maximum height during a change. That the property exists also tells
// setShown that the current maximum is only a passing value.
constexpr const char* restingMaximumHeight = "velmora.restingMaximumHeight";

int milliseconds(double seconds) {
    return static_cast<int>(std::lround(seconds * 1000));
}

} // namespace

bool VelmoraMotion::isReduced(const QWidget& widget) {
    return widget.style()->styleHint(QStyle::SH_Widget_Animation_Duration, nullptr, &widget) <= 0;
}

QEasingCurve VelmoraMotion::easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QPropertyAnimation* VelmoraMotion::running(const QObject& target, const QByteArray& property) {
    // Direct children are enough, since animate and setShown make the target the parent of its
    // animation.
    for (QPropertyAnimation* animation : target.findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly)) {
        if (animation->targetObject() == &target && animation->propertyName() == property &&
            animation->state() == QAbstractAnimation::Running)
            return animation;
    }
    return nullptr;
}

QPropertyAnimation* VelmoraMotion::animate(QObject& target, const QByteArray& property, const QVariant& end,
                                           double seconds, const QWidget& widget) {
    if (QPropertyAnimation* previous = running(target, property)) {
        previous->stop();
        delete previous;
    }
    // Visibility is asked of `widget`, because `target` may be any QObject.
    if (isReduced(widget) || !widget.isVisible()) {
        target.setProperty(property.constData(), end);
        return nullptr;
    }
    auto* animation = new QPropertyAnimation(&target, property, &target);
    animation->setDuration(milliseconds(seconds));
    animation->setEasingCurve(easeInOut());
    // No start value is set, so Qt starts from the property's current value. A replaced animation
    // therefore carries on without a jump.
    animation->setEndValue(end);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void VelmoraMotion::setShown(QWidget& body, bool shown, double seconds) {
    QPropertyAnimation* previous = running(body, "maximumHeight");
    if (previous) {
        // Already on its way there.
        if (seconds > 0 && (previous->endValue().toInt() == 0) != shown) return;
    } else if (body.isVisibleTo(body.parentWidget()) == shown) {
        return;
    }
    // The maximum the body has of its own, which the change borrows.
    const QVariant kept = body.property(restingMaximumHeight);
    // Read from the property first: in the middle of a change maximumHeight() might be 60, and
    // taking that as the resting value would cap the body there for good.
    const int resting = kept.isValid() ? kept.toInt() : body.maximumHeight();
    // Deleting a running animation does not emit finished, so the old handler cannot hide the body
    // or reset its maximum during the new change.
    delete previous;
    QWidget* parent = body.parentWidget();
    const bool onScreen = parent && parent->isVisible();
    if (seconds <= 0 || !onScreen || isReduced(body)) {
        body.setMaximumHeight(resting);
        // An invalid QVariant removes the dynamic property.
        body.setProperty(restingMaximumHeight, QVariant());
        body.setVisible(shown);
        return;
    }
    // From the height it has now, also when it was still on its way back.
    const int from = kept.isValid() ? body.maximumHeight() : (shown ? 0 : body.height());
    body.setProperty(restingMaximumHeight, resting);
    // Set before the body is shown, so that an opening body does not appear at full height first.
    body.setMaximumHeight(from);
    body.setVisible(true);
    auto* animation = new QPropertyAnimation(&body, "maximumHeight", &body);
    animation->setDuration(milliseconds(seconds));
    animation->setEasingCurve(easeInOut());
    animation->setStartValue(from);
    // The lower bound of 1 keeps an opening apart from a closing even when the size hint is empty.
    animation->setEndValue(shown ? std::clamp(body.sizeHint().height(), 1, resting) : 0);
    // Hides before giving the maximum back; the other way round, a closed body could spring open
    // for a moment.
    QObject::connect(animation, &QPropertyAnimation::finished, &body, [&body, shown, resting] {
        body.setVisible(shown);
        body.setMaximumHeight(resting);
        body.setProperty(restingMaximumHeight, QVariant());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool VelmoraMotion::isChanging(const QWidget& body) {
    return running(body, "maximumHeight") != nullptr;
}

std::optional<VelmoraMotion::RemovedRow> VelmoraMotion::pictureOfRow(QWidget& row, QBoxLayout& layout) {
    if (isReduced(row) || !row.isVisible() || row.height() <= 0) return std::nullopt;
    const int index = layout.indexOf(&row);
    if (index < 0) return std::nullopt;
    return RemovedRow{row.grab(), &layout, index};
}

void VelmoraMotion::closeRemovedRow(const RemovedRow& row, double seconds) {
    if (!row.layout) return;
    // The pixmap counts device pixels and the layout logical ones: 96 pixels at a ratio of 2 make
    // a height of 48.
    const int height = static_cast<int>(std::lround(row.picture.height() / row.picture.devicePixelRatio()));
    auto* picture = new QLabel;
    picture->setObjectName(QString::fromLatin1(removedRowName));
    picture->setPixmap(row.picture);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height is the picture's, held down by the shrinking maximum.
    picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    picture->setMaximumHeight(height);
    // The rebuilt list may be shorter than the remembered index, and the picture then goes to the
    // end.
    row.layout->insertWidget(std::min(row.index, row.layout->count()), picture);
    auto* animation = new QPropertyAnimation(picture, "maximumHeight", picture);
    animation->setDuration(milliseconds(seconds));
    animation->setEasingCurve(easeInOut());
    animation->setStartValue(height);
    animation->setEndValue(0);
    QObject::connect(animation, &QPropertyAnimation::finished, picture, [picture] {
        picture->hide();
        // Deleted later, because the animation now emitting the signal is a child of the picture.
        picture->deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace velmora
