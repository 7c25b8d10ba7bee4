#pragma once

class QWidget;

namespace velmora {

// Brings a top-level window forward as the application's own request to be
// looked at: shown (restored when minimized) and raised. The focus is asked
// for only for a window that is already on screen. A window mapped now gets
// the focus from the window manager, which first checks that the user has
// not gone to another window since; a request made before the map would go
// out only once this program has seen the map, and on a busy machine that
// is after the user's switch, taking the focus back from the window the
// user went to.
void bringForward(QWidget& window);

} // namespace velmora
