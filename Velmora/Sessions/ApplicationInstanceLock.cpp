#include "Velmora/Sessions/ApplicationInstanceLock.h"

#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace velmora {

namespace fs = std::filesystem;

namespace {

struct TakenLock {
    int fd = -1;
    // Another process holds it.
    bool held = false;
};

// An exclusive flock on `file`, created private where missing. Only a
// regular file is locked, never through a link; a history on a read-only
// volume still locks the file it holds.
TakenLock takeLock(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (fd < 0) return {};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return {-1, held};
    }
    return {fd, false};
}

} // namespace

ApplicationInstanceLock::ApplicationInstanceLock(ApplicationInstanceLock&& other) noexcept
    : historyFd_(std::exchange(other.historyFd_, -1)), runtimeFd_(std::exchange(other.runtimeFd_, -1)) {}

ApplicationInstanceLock& ApplicationInstanceLock::operator=(ApplicationInstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        historyFd_ = std::exchange(other.historyFd_, -1);
        runtimeFd_ = std::exchange(other.runtimeFd_, -1);
    }
    return *this;
}

ApplicationInstanceLock::~ApplicationInstanceLock() {
    release();
}

void ApplicationInstanceLock::release() noexcept {
    // Closing the last descriptor drops the flock.
    for (int* fd : {&historyFd_, &runtimeFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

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
    const TakenLock history = takeLock(lockFile(historyRoot));
    if (history.fd < 0) return std::nullopt;
    ApplicationInstanceLock lock(history.fd, -1);
    if (!runtimeFolder) return lock;
    const fs::path folder = *runtimeFolder / "velmora";
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const std::exception&) {
        return lock;
    }
    const TakenLock runtime = takeLock(folder / "instance.lock");
    if (runtime.held) return std::nullopt;
    lock.runtimeFd_ = runtime.fd;
    return lock;
}

} // namespace velmora
