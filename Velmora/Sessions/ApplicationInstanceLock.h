#pragma once

#include "platform/foundation/FileLock.h"

#include <filesystem>
#include <optional>

namespace velmora {

// Proof that this process is the only running instance of the application
// on a history: an exclusive flock on "instance.lock" beside the history's
// folder, held for as long as the object lives. The lock lives with the data
// it protects, so two programs sharing a history share it whatever their
// environment (a launch from su, cron or a remote shell has no runtime
// folder, or another one). Launch work that deletes what another instance
// could be writing (the repair of interrupted sessions) asks for it.
class ApplicationInstanceLock {
public:
    // The lock of the history whose sessions lie in `historyRoot` (whose
    // parent folder must exist), and with it the one that earlier versions
    // take alone, "velmora/instance.lock" in `runtimeFolder` (default:
    // `runtimeDirectory()`), so that neither an older instance still
    // running through an update nor a newer one beside it repairs under the
    // other. Nothing when another instance holds either, or when the lock
    // beside the history cannot be had; a runtime folder that cannot hold
    // its lock is passed over. Never waits.
    static std::optional<ApplicationInstanceLock> tryAcquire(const std::filesystem::path& historyRoot);
    static std::optional<ApplicationInstanceLock> tryAcquire(const std::filesystem::path& historyRoot,
                                                             const std::optional<std::filesystem::path>& runtimeFolder);

    // The lock file of the history whose sessions lie in `historyRoot`.
    static std::filesystem::path lockFile(const std::filesystem::path& historyRoot);

    // The user's private runtime folder (platform::foundation::
    // privateRuntimeDirectory): the instance channel's socket and the
    // earlier versions' lock live in its "velmora" folder.
    static std::optional<std::filesystem::path> runtimeDirectory();

private:
    explicit ApplicationInstanceLock(platform::foundation::FileLock history) : history_(std::move(history)) {}

    platform::foundation::FileLock history_;
    std::optional<platform::foundation::FileLock> runtime_;
};

} // namespace velmora
