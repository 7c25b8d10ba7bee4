#pragma once

#include "Velmora/Insertion/TextInsertionService.h"

namespace velmora {

// The text insertion service's connections to the running desktop: AT-SPI
// for fields and applications, Qt's clipboard, the paste keystroke through
// XTest, and waits that keep the event loop running. Needs the
// application's QGuiApplication and must be used on its thread.
TextInsertionService::Dependencies desktopTextInsertionDependencies(InsertionContextAdapter adapter = {});

} // namespace velmora
