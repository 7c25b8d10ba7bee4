#pragma once

#include <QWidget>

namespace velmora {

// The recording panel's window: frameless, above other windows, on every
// desktop, and never given the keyboard focus, so the application that will
// receive the text stays active while it shows.
class NonactivatingRecordingHUDPanel : public QWidget {
public:
    explicit NonactivatingRecordingHUDPanel(QWidget* content);
};

} // namespace velmora
