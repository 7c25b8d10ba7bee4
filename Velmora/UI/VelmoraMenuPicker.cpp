#include "Velmora/UI/VelmoraMenuPicker.h"

#include "Velmora/UI/WheelGestureLatch.h"

#include <QWheelEvent>

namespace velmora {

VelmoraMenuPicker::VelmoraMenuPicker(QWidget* parent) : QComboBox(parent) {
    // A combo box takes the focus from the wheel too; then the first notch
    // of a scroll over it would already count as the user's choice.
    setFocusPolicy(Qt::StrongFocus);
    // Made now, so that it has seen the start of any turn of the wheel that
    // reaches the picker.
    WheelGestureLatch::ofApplication();
}

void VelmoraMenuPicker::wheelEvent(QWheelEvent* event) {
    // An event the window system did not send (a program's own) is a turn
    // of its own.
    const bool ours = event->spontaneous() ? WheelGestureLatch::ofApplication().beganOverFocused(*this) : hasFocus();
    if (!ours) {
        // Ignored, the event goes on to the widgets around the picker and
        // reaches the scroll area of the page.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

} // namespace velmora
