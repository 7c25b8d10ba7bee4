#include "Velmora/UI/WindowPresentation.h"

#include <QWidget>

namespace velmora {

void bringForward(QWidget& window, WindowShowing showing) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    if (showing == WindowShowing::answeringTheUser) window.activateWindow();
}

} // namespace velmora
