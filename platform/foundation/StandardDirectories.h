#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace platform::foundation {

class StandardDirectoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's home folder: $HOME when it is an absolute path, otherwise the
// password database. Throws StandardDirectoryError when there is none.
std::filesystem::path homeDirectory();

// Where the user's application data lives: $XDG_DATA_HOME when it is an
// absolute path, otherwise ~/.local/share (home from $HOME, else the
// password database). Throws StandardDirectoryError when there is no home.
std::filesystem::path applicationSupportDirectory();

// Where the user's cached data lives: $XDG_CACHE_HOME when it is an
// absolute path, otherwise ~/.cache. Throws StandardDirectoryError when
// there is no home.
std::filesystem::path cacheDirectory();

// Where the user's lasting state that is no document lives: $XDG_STATE_HOME
// when it is an absolute path, otherwise ~/.local/state. Throws
// StandardDirectoryError when there is no home.
std::filesystem::path stateDirectory();

// Whether `folder` is a folder itself (not a link to one), of the effective
// user and closed to everyone else. With `closing`, one of the user's own
// that is open to others is closed first.
bool isPrivateFolder(const std::filesystem::path& folder, bool closing);

// $XDG_RUNTIME_DIR when it names a folder of the user's own that others may
// not enter, as the session promises of it; nothing when it is unset,
// relative, missing, no folder, someone else's or open to others.
std::optional<std::filesystem::path> userRuntimeDirectory();

// The runtime folder the system keeps for the user on this machine,
// "/run/user/<uid>", when it is a folder of the user's own that others may
// not enter, whatever $XDG_RUNTIME_DIR of this process names: every session
// of the user on this machine shares it, a launch from su, cron or a remote
// shell included. Nothing otherwise.
std::optional<std::filesystem::path> systemUserRuntimeDirectory();

// The folder for the user's sockets, locks and short-lived session files,
// one for every process of the user: userRuntimeDirectory(), else (a
// launch from su, cron or a remote shell, or a runtime folder that is no
// folder) `replacementName` in the cache folder, created private, reached
// without links and checked to be the user's own and closed to others. Never
// a name in the shared temporary folder, which anyone could take first.
// Nothing when neither can be had.
std::optional<std::filesystem::path> privateRuntimeDirectory(std::string_view replacementName);

// The machine's folder for temporary files that outlive a restart, and
// so a session and its runtime folder, which the last logout empties.
inline constexpr std::string_view lastingTemporaryFolder = "/var/tmp";

// The folders of the user's own in `temporaryFolder` (the machine's shared
// lastingTemporaryFolder) whose names begin with `prefix`, in the order of
// their names: each a folder itself (never a link), the effective user's
// and closed to everyone else. A name there can be taken first by anyone,
// so the folders are found by their owner and mode, never by a name known
// ahead; whatever else bears the prefix (another user's, a link, a file, a
// folder open to others) is passed over. Nothing where `temporaryFolder`
// lets others rename what it holds (writable by others without the sticky
// bit) or belongs to anyone but the user and the system.
std::vector<std::filesystem::path> lastingPrivateFolders(const std::filesystem::path& temporaryFolder,
                                                         std::string_view prefix);

// The first of lastingPrivateFolders, or else, with `creating`, a new one
// named `prefix` and characters mkdtemp chooses, which no one else can have
// made first. Nothing when none can be had.
std::optional<std::filesystem::path> lastingPrivateFolder(const std::filesystem::path& temporaryFolder,
                                                          std::string_view prefix, bool creating);

} // namespace platform::foundation
