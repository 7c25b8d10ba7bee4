#include "Velmora/Sessions/ApplicationInstanceLock.h"

#include "platform/foundation/FileContents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::FileLock;
using platform::foundation::LockTarget;

std::optional<fs::path> ApplicationInstanceLock::runtimeDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        fs::path folder(runtime);
        std::error_code error;
        if (folder.is_absolute() && fs::is_directory(folder, error)) return folder;
    }
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp && fs::path(tmp).is_absolute() ? fs::path(tmp) : fs::path("/tmp");
    fs::path folder = base / ("velmora-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
    // A folder of this predictable name may have been planted by someone
    // else: use it only when it is ours and closed to others.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0) return std::nullopt;
    return folder;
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
