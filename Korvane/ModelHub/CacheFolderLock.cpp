/*
 * Gives one thread at a time the use of a cache folder, across threads and processes, wherever a
 * file lock can be had; otherwise the constructor returns without one. A registry keyed by lock
 * file path and guarded by one mutex records the owning thread and its nesting depth, and keeps
 * the file lock that shuts out other processes. The constructor enters or waits, and the
 * destructor undoes one level.
 */
#include "Korvane/ModelHub/CacheFolderLock.h"

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/foundation/FileLock.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// How often a waiter looks again whether another process let go.
constexpr auto pollInterval = std::chrono::milliseconds(25);

// The file lock lives as long as its entry, so erasing the entry is what lets it go.
struct Holder {
    std::thread::id owner;
    int depth = 0;
    std::optional<platform::foundation::FileLock> lock;
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::condition_variable_any& registryChanged() {
    static std::condition_variable_any changed;
    return changed;
}

// Lock file path to the thread of this process that holds it.
std::map<std::string, Holder>& holders() {
    static std::map<std::string, Holder> held;
    return held;
}

const AppLogger& logger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

// Best effort: it stops quietly at the first failure and leaves the outcome to the lock attempt
// that follows.
void tryMakePrivateDirectories(const fs::path& folder) {
    fs::path built;
    for (const fs::path& component : folder) {
        built /= component;
        if (built == built.root_path()) continue;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

} // namespace

fs::path CacheFolderLock::lockFileFor(const fs::path& folder) {
    // "/data/x/../models/" and "/data/models" both give "/data/.models.lock", so these spellings
    // share one key. The file lies beside the folder, so deleting the folder leaves the lock in
    // place.
    fs::path normal = fs::absolute(folder).lexically_normal();
    while (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal.parent_path() / ("." + normal.filename().string() + ".lock");
}

CacheFolderLock::CacheFolderLock(const fs::path& folder, std::stop_token stopToken, bool createFiles) {
    const fs::path lockFile = lockFileFor(folder);
    key_ = lockFile.string();
    if (createFiles) tryMakePrivateDirectories(lockFile.parent_path());

    bool announced = false;
    std::unique_lock lock(registryMutex());
    while (true) {
        if (stopToken.stop_requested()) throw CancellationError();
        auto found = holders().find(key_);
        if (found != holders().end()) {
            // A nested lock on the same thread raises the depth from 1 to 2; waiting here would
            // block the thread on itself.
            if (found->second.owner == std::this_thread::get_id()) {
                ++found->second.depth;
                held_ = true;
                return;
            }
        } else {
            // The lock works on a read-only descriptor too, so a cache the
            // user may not write to can still be locked against writers that
            // may.
            platform::foundation::FileLockAttempt attempt = platform::foundation::FileLock::tryTake(
                lockFile,
                createFiles ? platform::foundation::LockTarget::file : platform::foundation::LockTarget::existingFile);
            if (attempt.lock) {
                holders()[key_] = Holder{std::this_thread::get_id(), 1, std::move(attempt.lock)};
                held_ = true;
                return;
            }
            // A file system without locks leaves the folder as unguarded as
            // it always was.
            if (!attempt.opened || !attempt.heldElsewhere()) return;
        }
        if (!announced) {
            logger().info("Waiting for another download or repair of " + folder.string() + " to finish");
            announced = true;
        }
        // The mutex is released during the wait. The predicate is never true, so a wait ends after
        // 25 ms or on a stop request, and the loop then tests everything again.
        registryChanged().wait_for(lock, stopToken, pollInterval, [] { return false; });
    }
}

CacheFolderLock::~CacheFolderLock() {
    // An instance without the lock must leave the registry alone, since an entry under its key
    // would belong to another.
    if (!held_) return;
    std::lock_guard guard(registryMutex());
    auto found = holders().find(key_);
    // Going from depth 2 to 1 keeps the folder locked; only the outermost release erases the
    // entry.
    if (found == holders().end() || --found->second.depth > 0) return;
    holders().erase(found);
    registryChanged().notify_all();
}

} // namespace korvane
