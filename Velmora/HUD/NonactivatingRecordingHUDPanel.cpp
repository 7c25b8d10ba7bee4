/*
 * Sets up a borderless, fixed-size tool window around one content widget, using window flags and
 * attributes that keep it from taking focus.
 */
#include "Velmora/HUD/NonactivatingRecordingHUDPanel.h"

#include <QVBoxLayout>

namespace velmora {

NonactivatingRecordingHUDPanel::NonactivatingRecordingHUDPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    // Without this, showing the window could activate it and take the focus from the application
    // being dictated into.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("velmora.recording.hud"));
    setAccessibleName(QStringLiteral("Velmora"));
    setWindowTitle(QStringLiteral("Velmora"));
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the panel the parent of content, so content is deleted along with it.
    layout->addWidget(content);
    setFixedSize(460, 90);
}

} // namespace velmora
