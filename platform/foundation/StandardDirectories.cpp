#include "platform/foundation/StandardDirectories.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform::foundation {

std::filesystem::path homeDirectory() {
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') return variable;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    throw StandardDirectoryError("There is no home folder for application data.");
}

std::filesystem::path applicationSupportDirectory() {
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') return dataHome;
    return homeDirectory() / ".local" / "share";
}

} // namespace platform::foundation
