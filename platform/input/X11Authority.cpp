/*
 * Fills in XAUTHORITY from HOME when it is unset; a home of "/" gives "/.Xauthority", without a
 * doubled slash.
 */
#include "platform/input/X11Authority.h"

#include <cstdlib>
#include <string>

namespace platform::input {

void nameX11AuthorityFile() {
    if (std::getenv("XAUTHORITY")) return;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return;
    const std::string file = std::string(home) + (home[1] == '\0' ? "" : "/") + ".Xauthority";
    ::setenv("XAUTHORITY", file.c_str(), 0);
}

} // namespace platform::input
