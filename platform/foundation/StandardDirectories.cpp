#include "platform/foundation/StandardDirectories.h"

#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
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

std::filesystem::path cacheDirectory() {
    if (const char* cacheHome = std::getenv("XDG_CACHE_HOME"); cacheHome != nullptr && cacheHome[0] == '/') {
        return cacheHome;
    }
    return homeDirectory() / ".cache";
}

std::filesystem::path stateDirectory() {
    if (const char* stateHome = std::getenv("XDG_STATE_HOME"); stateHome != nullptr && stateHome[0] == '/') {
        return stateHome;
    }
    return homeDirectory() / ".local" / "state";
}

bool isPrivateFolder(const std::filesystem::path& folder, bool closing) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool result = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    if (result && (status.st_mode & 077) != 0) result = closing && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return result;
}

std::optional<std::filesystem::path> userRuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(runtime).lexically_normal();
    if (!isPrivateFolder(folder, false)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> systemUserRuntimeDirectory() {
    const std::filesystem::path folder = "/run/user/" + std::to_string(::geteuid());
    if (!isPrivateFolder(folder, false)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> privateRuntimeDirectory(std::string_view replacementName) {
    if (auto runtime = userRuntimeDirectory()) return runtime;
    try {
        // The links of the home's own path (a home reached through a link)
        // are resolved once, so that what is checked below is what later
        // callers find without passing a link.
        const std::filesystem::path folder =
            std::filesystem::weakly_canonical(cacheDirectory()) / std::string(replacementName);
        createPrivateDirectories(folder);
        if (!isPrivateFolder(folder, true)) return std::nullopt;
        return folder;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace platform::foundation
