#pragma once

#include <QComboBox>

namespace velmora {

// A menu picker of the settings pages. A wheel turned over it while the
// user has not focused it (by a click or the keyboard) is the page's: it
// scrolls the page and chooses nothing. Once focused, the wheel steps
// through the entries as a picker's wheel does.
class VelmoraMenuPicker : public QComboBox {
public:
    explicit VelmoraMenuPicker(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace velmora
