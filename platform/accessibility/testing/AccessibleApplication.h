#pragma once

#include "platform/foundation/Subprocess.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform::accessibility::testing {

// A program that shows a tree of its own making on the accessibility bus of
// the session the process names, speaking AT-SPI's D-Bus interfaces itself
// (accessible_application.py, of Debian's D-Bus bindings): the shapes of
// tree that programs on a desktop show and the toolkits at hand do not
// make. `shape` is one of "editable-by-state", "menu-bar", "web-page",
// "many-children", "unanswering" (the script says what each holds);
// `textBytes` makes the editable-by-state field's text that long. Its
// standard error says "shown" once it is on the bus, and "asked METHOD"
// for each question it leaves unanswered.
std::unique_ptr<platform::foundation::Subprocess> openAccessibleApplication(const std::string& shape,
                                                                            std::size_t textBytes = 0);

// Whether the program's standard error has said `line` by now.
bool hasSaid(const platform::foundation::Subprocess& program, const std::string& line);

} // namespace platform::accessibility::testing
