#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace korvane {

// Exclusive hold on one cache folder for the operations that write or delete
// in it (downloads, repairs) and the loads around them, so that no process
// deletes files another is fetching or reading. Across processes it is an
// advisory lock (flock) on the file ".<folder name>.lock" beside the folder,
// which survives the folder being deleted and made anew; within a process
// one thread holds it at a time, and that thread may take it again while it
// holds it.
class CacheFolderLock {
public:
    // Waits until this thread holds the lock. With `createFiles` the
    // folder's parent (private) and the lock file are created when missing;
    // without it (a reader in offline mode, which must leave nothing behind)
    // only a lock file that is already there is used. When the lock file can
    // be neither made nor opened, the folder is left unlocked, since nothing
    // there is written then. A stop request ends the wait with
    // CancellationError.
    explicit CacheFolderLock(const std::filesystem::path& folder, std::stop_token stopToken = {},
                             bool createFiles = true);
    ~CacheFolderLock();
    CacheFolderLock(const CacheFolderLock&) = delete;
    CacheFolderLock& operator=(const CacheFolderLock&) = delete;

    // ".<name>.lock" in the folder's parent.
    static std::filesystem::path lockFileFor(const std::filesystem::path& folder);

private:
    std::string key_;
    bool held_ = false;
};

} // namespace korvane
