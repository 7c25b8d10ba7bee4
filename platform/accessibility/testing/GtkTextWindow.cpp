#include "platform/accessibility/testing/GtkTextWindow.h"

#include <string>

namespace platform::accessibility::testing {

std::unique_ptr<platform::foundation::Subprocess> openGtkTextWindow(int gtkVersion, bool busy, int labelsBefore) {
    platform::foundation::Subprocess::Options options;
    // Debian's own Python, which has the GTK bindings, whatever else the
    // path names first.
    options.executable = "/usr/bin/python3";
    options.arguments = {GTK_TEXT_WINDOW, "--gtk", std::to_string(gtkVersion)};
    if (busy) options.arguments.push_back("--busy");
    if (labelsBefore > 0) {
        options.arguments.push_back("--labels");
        options.arguments.push_back(std::to_string(labelsBefore));
    }
    // GTK's X11 back-end, which the desktop tools of the tests see; its
    // accessibility is on unless a variable switches it off.
    options.environmentOverrides = {{"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "0"}, {"GTK_A11Y", "atspi"}};
    return platform::foundation::Subprocess::launch(std::move(options));
}

} // namespace platform::accessibility::testing
