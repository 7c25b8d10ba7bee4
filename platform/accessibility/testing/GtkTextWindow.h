#pragma once

#include "platform/foundation/Subprocess.h"

#include <memory>

namespace platform::accessibility::testing {

// A GTK window titled "Notes" with one focused entry, of GTK 3 or GTK 4 (a
// Python program of Debian's GTK bindings), on the display and buses the
// process names; with `busy` it changes its text and its children every
// few milliseconds; with `labels` its entries come after that many labels,
// as a field below a long page does; `entries` gives it more than one;
// `inStack` puts them in the shown page of a stack, as a tabbed editor
// holds its documents. It reads commands on its standard input: "text
// WORDS" puts WORDS in the focused entry, "focus" takes the keyboard focus
// (also where no window manager hands it out), "entry N" moves it to the
// Nth entry (from 1), "editable 0|1" makes the focused entry read-only or
// editable again.
std::unique_ptr<platform::foundation::Subprocess> openGtkTextWindow(int gtkVersion, bool busy = false, int labels = 0,
                                                                    int entries = 1, bool inStack = false);

} // namespace platform::accessibility::testing
