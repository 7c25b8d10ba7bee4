#include "Velmora/UI/WindowPresentation.h"

#include <QWidget>

namespace velmora {

void bringForward(QWidget& window, bool firstShowing) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    if (!firstShowing) window.activateWindow();
}

} // namespace velmora
