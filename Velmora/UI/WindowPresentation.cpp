#include "Velmora/UI/WindowPresentation.h"

#include <QWidget>

namespace velmora {

void bringForward(QWidget& window) {
    // A minimized window is still a visible one: it is on the desktop, and
    // its activation restores it.
    const bool onScreen = window.isVisible();
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    if (onScreen) window.activateWindow();
}

} // namespace velmora
