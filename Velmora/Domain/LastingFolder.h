#pragma once

#include <unistd.h>

#include <string>

namespace velmora {

// The names of this user's lasting private folders (below the machine's
// "/var/tmp", platform::foundation::lastingPrivateFolder) begin with this:
// what the program must not lose when the runtime folder is emptied, and
// what the runtime folder has no room for.
inline std::string lastingFolderPrefix() {
    return "velmora-" + std::to_string(::geteuid()) + "-";
}

} // namespace velmora
