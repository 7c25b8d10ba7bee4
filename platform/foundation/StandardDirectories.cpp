/*
 * Finds the user's folders from the environment, the password database and the system's runtime
 * path. The home, data, cache and state lookups only build a path and neither create nor check it.
 * The runtime and lasting temporary lookups hand out a folder only after isPrivateFolder has
 * judged its owner and mode. Nothing is kept between calls, so each one looks at the environment
 * and the drive anew.
 */
#include "platform/foundation/StandardDirectories.h"

#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace platform::foundation {

std::filesystem::path homeDirectory() {
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') return variable;
    // The strings of `entry` point into this buffer, so the path has to be copied out of it before
    // the function returns.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only a null `result` tells that
    // apart.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    throw StandardDirectoryError("There is no home folder for application data.");
}

std::filesystem::path applicationSupportDirectory() {
    // An empty or relative value counts as unset. The home is looked up only then, so a user
    // without one gets no exception while the variable holds an absolute path.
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
    // Owner and mode are read, and changed, through this one descriptor, so a folder swapped in
    // under the name meanwhile cannot be mistaken for the one checked. O_NOFOLLOW makes the open
    // fail on a link.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool result = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    // Mode 0750 leaves 050 here: without `closing` the folder is refused, with it the mode becomes
    // 0700. The owner was checked first, so only the user's own folder is ever changed.
    if (result && (status.st_mode & 077) != 0) result = closing && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return result;
}

std::optional<std::filesystem::path> userRuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
    // Gives one spelling to callers that compare paths: "/run//user/./7" becomes "/run/user/7".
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
        // The name was added after the links were resolved, so a link standing under
        // `replacementName` itself is still refused here.
        if (!isPrivateFolder(folder, true)) return std::nullopt;
        return folder;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Whether what `folder` holds stays where its owners put it: a folder of
// the user's or of the system, which others may write to only where the
// sticky bit keeps them from renaming or removing what is not theirs.
bool keepsEntriesInPlace(const std::filesystem::path& folder) {
    struct stat status {};
    // lstat looks at the name itself, so a link to a folder is refused.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) return false;
    // Mode 1777 passes by its sticky bit and 0755 because no one else may write; 0777 fails.
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0;
}

} // namespace

std::vector<std::filesystem::path> lastingPrivateFolders(const std::filesystem::path& temporaryFolder,
                                                         std::string_view prefix) {
    std::vector<std::filesystem::path> folders;
    // An empty prefix would match every private folder there, so it finds nothing.
    if (prefix.empty() || !keepsEntriesInPlace(temporaryFolder)) return folders;
    std::error_code error;
    // An error while reading ends the loop without throwing, and the folders found so far are
    // still returned.
    for (std::filesystem::directory_iterator entry(temporaryFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() > prefix.size() && name.starts_with(prefix) && isPrivateFolder(entry->path(), false)) {
            folders.push_back(entry->path());
        }
    }
    // A directory is read in no fixed order; sorting lets lastingPrivateFolder pick the same first
    // folder each time while the set stays the same.
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::optional<std::filesystem::path> lastingPrivateFolder(const std::filesystem::path& temporaryFolder,
                                                          std::string_view prefix, bool creating) {
    const auto found = lastingPrivateFolders(temporaryFolder, prefix);
    if (!found.empty()) return found.front();
    // Asked again because an empty list above can also mean that the temporary folder was refused.
    if (!creating || prefix.empty() || !keepsEntriesInPlace(temporaryFolder)) return std::nullopt;
    // mkdtemp writes its chosen characters over the six X's in this string, which then names the
    // new folder.
    std::string pattern = (temporaryFolder / (std::string(prefix) + "XXXXXX")).string();
    // Made 0700 whatever the umask.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    if (!isPrivateFolder(pattern, false)) return std::nullopt;
    return std::filesystem::path(pattern);
}

} // namespace platform::foundation
