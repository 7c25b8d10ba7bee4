#pragma once

#include "Velmora/Insertion/TextInsertionService.h"

namespace velmora {

// The text insertion service's connections to the running desktop: AT-SPI
// for fields and applications, Qt's clipboard, the paste keystroke through
// XTest, waits that keep the event loop running, and the insertion-context
// rules. Needs the application's QGuiApplication and must be used on its
// thread.
TextInsertionService::Dependencies desktopTextInsertionDependencies();

} // namespace velmora
