#include "Velmora/Sessions/ApplicationInstanceLock.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/StandInLock.h"
#include "platform/foundation/StandardDirectories.h"

#include <mutex>
#include <utility>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::FileLock;
using platform::foundation::LockTarget;

namespace {

std::mutex& keptMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold keptMutex for as long as they use the returned reference, since the slot itself has
// no protection.
std::optional<ApplicationInstanceLock>& kept() {
    static std::optional<ApplicationInstanceLock> lock;
    return lock;
}

} // namespace

std::optional<fs::path> ApplicationInstanceLock::runtimeDirectory() {
    // The folder of the worker sessions' root too.
    return platform::foundation::privateRuntimeDirectory("Velmora/Runtime");
}

fs::path ApplicationInstanceLock::lockFile(const fs::path& historyRoot) {
    fs::path root = fs::absolute(historyRoot).lexically_normal();
    // A trailing slash leaves an empty last part: "/data/history/" first becomes "/data/history",
    // so both spellings give "/data/instance.lock". Without this step the lock would land inside
    // the history's folder.
    if (!root.has_filename()) root = root.parent_path();
    return root.parent_path() / "instance.lock";
}

ApplicationInstanceClaim ApplicationInstanceLock::claim(const fs::path& historyRoot,
                                                        const std::optional<fs::path>& runtimeFolder) {
    // The machine's own temporary folder, not $TMPDIR, which differs
    // between the user's programs.
    return claim(historyRoot, runtimeFolder, platform::foundation::StandInLock::meetingFolders(runtimeFolder),
                 fs::path("/tmp"));
}

ApplicationInstanceClaim ApplicationInstanceLock::claim(const fs::path& historyRoot,
                                                        const std::optional<fs::path>& runtimeFolder,
                                                        const std::vector<fs::path>& standInFolders,
                                                        const std::optional<fs::path>& keyedIn) {
    const fs::path file = lockFile(historyRoot);
    try {
        platform::foundation::createPrivateDirectories(file.parent_path());
    } catch (const std::exception&) {
        return {};
    }
    // A history on a read-only volume still locks the file it holds.
    platform::foundation::FileLockAttempt history = FileLock::tryTake(file, LockTarget::file);
    std::optional<platform::foundation::StandInLock> standIn;
    bool meetsEveryProgram = false;
    if (history.cannotLockHere()) {
        std::optional<fs::path> keyed;
        if (keyedIn) keyed = platform::foundation::StandInLock::keyedFolder(file, *keyedIn);
        std::vector<fs::path> folders = standInFolders;
        // The keyed folder goes to the front so that it is tried before the folders that depend on
        // the runtime folder.
        if (keyed) folders.insert(folders.begin(), *keyed);
        standIn = platform::foundation::StandInLock::tryTake(file, folders, "history-");
        if (standIn->heldElsewhere()) return {std::nullopt, true};
        // No place of this machine can lock either: nothing guards the
        // history, and the user is told.
        if (!standIn->isHeld()) return {std::nullopt, false, true};
        meetsEveryProgram = keyed && standIn->isHeldIn(*keyed);
    } else if (!history.lock) {
        return {std::nullopt, history.heldElsewhere()};
    }
    ApplicationInstanceLock lock(file, std::move(history.lock), std::move(standIn), meetsEveryProgram);
    if (!runtimeFolder) return {std::move(lock)};
    const fs::path folder = *runtimeFolder / "velmora";
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const std::exception&) {
        return {std::move(lock)};
    }
    // A lock file there that is not the user's own is never honoured.
    if (!platform::foundation::isPrivateFolder(folder, true)) return {std::move(lock)};
    platform::foundation::FileLockAttempt runtime = FileLock::tryTake(folder / "instance.lock", LockTarget::ownFile);
    // Leaving here destroys `lock` and with it gives back the history's lock taken above.
    if (runtime.heldElsewhere()) return {std::nullopt, true};
    lock.runtime_ = std::move(runtime.lock);
    return {std::move(lock)};
}

std::optional<ApplicationInstanceLock> ApplicationInstanceLock::tryAcquire(const fs::path& historyRoot) {
    return tryAcquire(historyRoot, runtimeDirectory());
}

std::optional<ApplicationInstanceLock>
ApplicationInstanceLock::tryAcquire(const fs::path& historyRoot, const std::optional<fs::path>& runtimeFolder) {
    // Drops the reason for a refusal; a caller that must tell a second instance from an unguarded
    // history uses claim itself.
    return claim(historyRoot, runtimeFolder).lock;
}

void ApplicationInstanceLock::keepForLaunch(ApplicationInstanceLock lock) {
    std::lock_guard guard(keptMutex());
    kept() = std::move(lock);
}

std::optional<ApplicationInstanceLock> ApplicationInstanceLock::takeKeptForLaunch(const fs::path& historyRoot) {
    std::lock_guard guard(keptMutex());
    // A request for another history leaves the kept lock where it is, for the caller it belongs
    // to.
    if (!kept() || kept()->file_ != lockFile(historyRoot)) return std::nullopt;
    return std::exchange(kept(), std::nullopt);
}

} // namespace velmora
