#pragma once

#include "platform/foundation/Subprocess.h"

#include <memory>

namespace platform::accessibility::testing {

// A GTK window titled "Notes" with one focused entry, of GTK 3 or GTK 4 (a
// Python program of Debian's GTK bindings), on the display and buses the
// process names; with `busy` it changes its text and its children every
// few milliseconds; with `labelsBefore` its entry comes after that many
// labels, in a scrolled view, as a long page's field follows its blocks. It
// reads commands on its standard input: "text WORDS" puts WORDS in the
// entry, "focus" takes the keyboard focus (also where no window manager
// hands it out).
std::unique_ptr<platform::foundation::Subprocess> openGtkTextWindow(int gtkVersion, bool busy = false,
                                                                    int labelsBefore = 0);

} // namespace platform::accessibility::testing
