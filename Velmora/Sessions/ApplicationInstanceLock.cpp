#include "Velmora/Sessions/ApplicationInstanceLock.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/StandardDirectories.h"

#include <utility>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::FileLock;
using platform::foundation::LockTarget;

std::optional<fs::path> ApplicationInstanceLock::runtimeDirectory() {
    // The folder of the worker sessions' root too.
    return platform::foundation::privateRuntimeDirectory("Velmora/Runtime");
}

fs::path ApplicationInstanceLock::lockFile(const fs::path& historyRoot) {
    fs::path root = fs::absolute(historyRoot).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    return root.parent_path() / "instance.lock";
}

std::optional<ApplicationInstanceLock> ApplicationInstanceLock::tryAcquire(const fs::path& historyRoot) {
    return tryAcquire(historyRoot, runtimeDirectory());
}

std::optional<ApplicationInstanceLock>
ApplicationInstanceLock::tryAcquire(const fs::path& historyRoot, const std::optional<fs::path>& runtimeFolder) {
    // A history on a read-only volume still locks the file it holds.
    platform::foundation::FileLockAttempt history = FileLock::tryTake(lockFile(historyRoot), LockTarget::file);
    if (!history.lock) return std::nullopt;
    ApplicationInstanceLock lock(std::move(*history.lock));
    if (!runtimeFolder) return lock;
    const fs::path folder = *runtimeFolder / "velmora";
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const std::exception&) {
        return lock;
    }
    platform::foundation::FileLockAttempt runtime = FileLock::tryTake(folder / "instance.lock", LockTarget::file);
    if (runtime.heldElsewhere()) return std::nullopt;
    lock.runtime_ = std::move(runtime.lock);
    return lock;
}

} // namespace velmora
