#pragma once

class QWidget;

namespace velmora {

// Brings a top-level window forward: shown (restored when minimized),
// raised and given the focus. The first showing of a window comes with the
// program's launch, while the program is at its busiest: the window is
// shown and raised, and the window manager gives it the focus as it maps
// it, unless the user has gone to another window meanwhile. An activation
// asked for then would go out only once this program has seen the map,
// which on a busy machine is after the user's switch, and would take the
// focus back from the window the user went to. Later showings answer the
// user (the tray, a second launch, a command) and are activated.
void bringForward(QWidget& window, bool firstShowing);

} // namespace velmora
