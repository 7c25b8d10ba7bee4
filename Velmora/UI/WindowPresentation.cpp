#include "Velmora/UI/WindowPresentation.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace velmora {

namespace {

// Room for a title bar and borders, which the window manager adds only once
// the window is shown: more than the common desktops' frames take.
constexpr QMargins assumedFrame(8, 40, 8, 8);

QScreen* screenOf(const QWidget& window) {
    if (QScreen* screen = window.screen()) return screen;
    return QGuiApplication::primaryScreen();
}

void place(QWidget& window, QSize contentSize, QSize minimumSize, QMargins frame) {
    QScreen* screen = screenOf(window);
    if (!screen) {
        window.setMinimumSize(minimumSize);
        window.resize(contentSize);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    const QSize size = contentSize.boundedTo(room);
    window.setMinimumSize(minimumSize.boundedTo(room));
    // The client area centred, moved in as far as the frame needs.
    const int x = std::clamp(area.x() + (area.width() - size.width()) / 2, area.left() + frame.left(),
                             area.right() + 1 - frame.right() - size.width());
    const int y = std::clamp(area.y() + (area.height() - size.height()) / 2, area.top() + frame.top(),
                             area.bottom() + 1 - frame.bottom() - size.height());
    window.setGeometry(QRect(QPoint(x, y), size));
}

} // namespace

void bringForward(QWidget& window, WindowShowing showing) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    if (showing == WindowShowing::answeringTheUser) window.activateWindow();
}

QWidget* placeInScrollingContent(QWidget& window, QWidget* content) {
    auto* scroll = new QScrollArea(&window);
    scroll->setObjectName(QStringLiteral("velmora.window.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    if (content) scroll->setWidget(content);
    return scroll;
}

void fitToScreen(QWidget& window, QSize contentSize, QSize minimumSize) {
    place(window, contentSize, minimumSize, assumedFrame);
}

} // namespace velmora
