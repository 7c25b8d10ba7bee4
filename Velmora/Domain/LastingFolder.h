#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora {

// The names of this user's lasting private folders (below the machine's
// "/var/tmp", platform::foundation::lastingPrivateFolder) begin with this:
// what the program must not lose when the runtime folder is emptied, and
// what the runtime folder has no room for.
inline std::string lastingFolderPrefix(uid_t user = ::geteuid()) {
    return "velmora-" + std::to_string(user) + "-";
}

// The folder of the history at `historyRoot` in a lasting folder: named
// after the history's path, so that programs of the same user on other
// histories (another data folder) take up only their own. The path's
// 64-bit FNV-1a hash, the same in every build.
inline std::string lastingHistoryFolderName(const std::filesystem::path& historyRoot) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : historyRoot.lexically_normal().string()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "history-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

} // namespace velmora
