#pragma once

#include <QSize>

class QWidget;

namespace velmora {

// Whom a window's showing answers.
enum class WindowShowing {
    // The launch's own windows, shown while the program is at its busiest.
    withTheLaunch,
    // The tray, a second launch, a command, the end of another window's flow.
    answeringTheUser,
};

// Brings a top-level window forward: shown (restored when minimized),
// raised and given the focus. A showing that comes with the launch is
// shown and raised, and the window manager gives it the focus as it maps
// it, unless the user has gone to another window meanwhile. An activation
// asked for then would go out only once this program has seen the map,
// which on a busy machine is after the user's switch, and would take the
// focus back from the window the user went to. A showing that answers the
// user is activated, also the first one of a window: a window manager set
// not to focus new windows would otherwise open it behind the current one.
void bringForward(QWidget& window, WindowShowing showing);

// Puts `content` in a scroll area that fills `window`: the content keeps
// its own minimum size, and where the screen is smaller than that the
// window still fits and the content scrolls.
QWidget* placeInScrollingContent(QWidget& window, QWidget* content);

// Sizes and places a top-level window on the screen it opens on: its
// client area `contentSize`, or as much of it as the screen's available
// area holds with the window manager's frame around it, centred in that
// area; its minimum `minimumSize`, bounded by the same area. The frame is
// not known before the window is shown: room is left for one larger than
// common ones.
void fitToScreen(QWidget& window, QSize contentSize, QSize minimumSize);

} // namespace velmora
