#pragma once

#include <QComboBox>

namespace velmora {

// A menu picker of the settings pages. The wheel steps through its entries
// only when the user turned it over the picker after focusing it (by a
// click or the keyboard): any other turn is the page's, which scrolls on
// and chooses nothing, also when its scroll brings a focused picker under
// the pointer.
class VelmoraMenuPicker : public QComboBox {
public:
    explicit VelmoraMenuPicker(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace velmora
