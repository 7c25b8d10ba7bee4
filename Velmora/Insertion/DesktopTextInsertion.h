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
// the event loop running, and the insertion-context rules. Needs the
// application's QGuiApplication and must be used on its thread.
TextInsertionService::Dependencies
desktopTextInsertionDependencies(std::shared_ptr<platform::foundation::UserDefaults> defaults = nullptr);

} // namespace velmora
