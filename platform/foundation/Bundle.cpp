/*
 * Answers text look-ups from a folder's ".strings" tables and finds the running program's path
 * through /proc. Copies of a bundle point to one shared state, whose mutex guards the cache of
 * tables. A table is loaded at its first look-up and kept as long as that state, even the empty
 * one a failed load leaves, so a file added or changed later is not noticed.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/StringsTable.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

namespace platform::foundation {

using Table = std::map<std::string, std::string, std::less<>>;

// The path is set before the state is shared and not changed after, so bundlePath can hand out a
// reference without the lock; it stays valid while some copy of the bundle lives.
struct Bundle::State {
    std::filesystem::path path;
    std::mutex lock;
    std::map<std::string, Table, std::less<>> tables;
};

std::optional<Bundle> Bundle::atPath(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    auto state = std::make_shared<State>();
    state->path = path;
    return Bundle(std::move(state));
}

std::optional<std::filesystem::path> Bundle::mainExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> Bundle::startedExecutablePath() {
    const std::optional<std::filesystem::path> executable = mainExecutablePath();
    if (!executable) return std::nullopt;
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    std::string first;
    // The arguments are separated by zero bytes, so this reads just the first one.
    if (!std::getline(commandLine, first, '\0') || first.empty()) return executable;
    std::error_code error;
    std::filesystem::path named;
    if (first.find('/') != std::string::npos) {
        named = first.front() == '/' ? std::filesystem::path(first) : std::filesystem::current_path(error) / first;
        if (error) return executable;
    } else {
        // Found as the shell found it.
        const char* path = std::getenv("PATH");
        std::istringstream folders(path ? path : "");
        std::string folder;
        while (named.empty() && std::getline(folders, folder, ':')) {
            // Empty and relative entries depend on the current folder, which may have changed
            // since the start.
            if (folder.empty() || folder.front() != '/') continue;
            const std::filesystem::path candidate = std::filesystem::path(folder) / first;
            // Execute permission alone would also admit a folder, where it means the right to
            // enter.
            if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, error)) {
                named = candidate;
            }
        }
    }
    // An update may have replaced the file since, or the program changed
    // folders: only a name that still leads to this very program is it.
    named = named.lexically_normal();
    // The comparison follows links, so a link to the executable passes and keeps its own name. It
    // also catches a path that lexical cleaning has led elsewhere, as removing ".." after a linked
    // folder can do.
    if (named.empty() || !std::filesystem::equivalent(named, *executable, error) || error) return executable;
    return named;
}

const std::filesystem::path& Bundle::bundlePath() const {
    return state_->path;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view tableName) const {
    // Held during the file read too: threads that ask for the same new table load it once, and
    // look-ups in other tables wait meanwhile.
    std::lock_guard guard(state_->lock);
    auto table = state_->tables.find(tableName);
    if (table == state_->tables.end()) {
        Table loaded;
        // A missing or broken table answers nothing, so callers fall back
        // to their other languages instead of failing.
        try {
            loaded = parseStringsTable(readRegularFileContents(state_->path / (std::string(tableName) + ".strings"),
                                                               BundleConstants::maximumStringsTableBytes));
        } catch (const PosixError&) {
        } catch (const StringsTableError&) {
        }
        table = state_->tables.emplace(std::string(tableName), std::move(loaded)).first;
    }
    if (auto entry = table->second.find(key); entry != table->second.end()) return entry->second;
    return std::string(value.empty() ? key : value);
}

} // namespace platform::foundation
