#include "Velmora/UI/PaletteFollower.h"

#include <QEvent>
#include <QWidget>

namespace velmora {

void PaletteFollower::follow(QWidget& source, std::function<void()> tint) {
    // Owned by the source, it ends with it.
    auto* follower = new PaletteFollower(source, std::move(tint));
    follower->tint_();
}

PaletteFollower::PaletteFollower(QWidget& source, std::function<void()> tint)
    : QObject(&source), tint_(std::move(tint)) {
    source.installEventFilter(this);
}

bool PaletteFollower::eventFilter(QObject* watched, QEvent* event) {
    // A new application palette reaches a widget as a change of its own
    // palette once the widget has taken it, which is when the tint can
    // read it.
    if (event->type() == QEvent::PaletteChange) tint_();
    return QObject::eventFilter(watched, event);
}

} // namespace velmora
