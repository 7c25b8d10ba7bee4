#pragma once

#include "Velmora/Insertion/TextInsertionService.h"

#include <memory>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// The text insertion service's connections to the running desktop: AT-SPI
// for fields and applications, Qt's clipboard, the paste keystroke through
// XTest on X11 or the desktop portal's remote keyboard in a Wayland session
// (whose restore token is kept in `defaults`, when given), waits that keep
// the event loop running, the active window from the X server and this
// program's own window focus from Qt, and the insertion-context rules.
// Made on the thread of the application's QGuiApplication, on which the
// insertion runs; the capture and the frontmost application may be asked
// from any thread.
TextInsertionService::Dependencies
desktopTextInsertionDependencies(std::shared_ptr<platform::foundation::UserDefaults> defaults = nullptr);

} // namespace velmora
