#pragma once

#include "platform/foundation/FileLock.h"
#include "platform/foundation/StandInLock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::worker {

// Holds the exclusive lock that lets one worker at a time install, verify
// or load a model folder, across application instances and stale workers.
// The lock file lies beside the model folder and is never written or
// deleted; only its lock matters, and the kernel drops that with the
// process, so a crashed worker never blocks the next one.
class WorkerLease {
public:
    // Creates the model folder's parent folder if needed, opens (creating,
    // mode 0600) the lock file and takes its lock without waiting. Throws
    // PosixError when the folder cannot be made or the file opened, and
    // WorkerMainError::workerAlreadyRunning when the lock is held elsewhere.
    // Where the drive of the model folder keeps no locks, the lease is held
    // in the user's runtime folders instead (standInFolders()), under a
    // name of the lock file's device and inode, so workers of one
    // machine still take it one at a time.
    explicit WorkerLease(const std::filesystem::path& modelDirectoryURL);
    WorkerLease(const std::filesystem::path& modelDirectoryURL,
                const std::vector<std::filesystem::path>& standInFolders);
    // Unlocks and closes.
    ~WorkerLease() = default;
    WorkerLease(const WorkerLease&) = delete;
    WorkerLease& operator=(const WorkerLease&) = delete;

    // The model folder's path with "." and ".." steps resolved (symbolic
    // links are not) and without a trailing slash, so that one folder
    // always yields one lock.
    static std::string standardizedPath(const std::filesystem::path& modelDirectoryURL);
    // ".velmora-parakeet-worker-" + the first 12 bytes of the SHA-256 of the
    // standardized path in lower-case hexadecimal + ".lock", in the
    // standardized path's parent folder.
    static std::filesystem::path lockFileURL(const std::filesystem::path& modelDirectoryURL);
    // The stand-in's meeting folders of the user, the application's own
    // (platform::foundation::StandInLock::meetingFolders).
    static std::vector<std::filesystem::path> standInFolders();

    // The model folder's drive keeps no locks; the lease is a stand-in.
    bool isStandIn() const { return standIn_.has_value(); }

private:
    std::optional<platform::foundation::FileLock> lock_;
    std::optional<platform::foundation::StandInLock> standIn_;
};

} // namespace velmora::worker
