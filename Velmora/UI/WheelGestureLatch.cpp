#include "Velmora/UI/WheelGestureLatch.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace velmora {

WheelGestureLatch& WheelGestureLatch::ofApplication() {
    // One per application object: it goes with the application, and a
    // later one gets its own.
    static QPointer<WheelGestureLatch> latch;
    if (!latch) latch = new WheelGestureLatch(QCoreApplication::instance());
    return *latch;
}

WheelGestureLatch::WheelGestureLatch(QObject* application) : QObject(application) {
    application->installEventFilter(this);
}

bool WheelGestureLatch::beganOverFocused(const QWidget& widget) const {
    if (!underWay_ || !origin_ || focusAtStart_ != &widget) return false;
    return origin_ == &widget || widget.isAncestorOf(origin_);
}

bool WheelGestureLatch::eventFilter(QObject* watched, QEvent* event) {
    // The window system's own event reaches the widget under the pointer
    // first; the copies passed on to the widgets around it are not
    // spontaneous, and neither is the event at the window.
    if (event->type() != QEvent::Wheel || !event->spontaneous() || !watched->isWidgetType()) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    auto* over = static_cast<QWidget*>(watched);
    const std::uint64_t now = wheel->timestamp();
    const bool pausedLong =
        now < lastNotch_ || now - lastNotch_ > static_cast<std::uint64_t>(WheelGestureConstants::gestureGap.count());
    // A turn of the wheel stays in the window it began in, over what is
    // still there to scroll.
    const bool originLeft = !origin_ || !origin_->isVisible() || origin_->window() != over->window();
    const bool startsAnew = !underWay_ || wheel->phase() == Qt::ScrollBegin || originLeft ||
                            (wheel->phase() == Qt::NoScrollPhase && pausedLong);
    if (startsAnew) {
        origin_ = over;
        focusAtStart_ = QApplication::focusWidget();
    }
    underWay_ = wheel->phase() != Qt::ScrollEnd;
    lastNotch_ = now;
    return false;
}

} // namespace velmora
