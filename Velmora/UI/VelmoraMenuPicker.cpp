#include "Velmora/UI/VelmoraMenuPicker.h"

#include <QWheelEvent>

namespace velmora {

VelmoraMenuPicker::VelmoraMenuPicker(QWidget* parent) : QComboBox(parent) {
    // A combo box takes the focus from the wheel too; then the first notch
    // of a scroll over it would already count as the user's choice.
    setFocusPolicy(Qt::StrongFocus);
}

void VelmoraMenuPicker::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        // Ignored, the event goes on to the widgets around the picker and
        // reaches the scroll area of the page.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

} // namespace velmora
