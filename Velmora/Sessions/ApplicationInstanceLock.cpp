#include "Velmora/Sessions/ApplicationInstanceLock.h"

#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace velmora {

namespace fs = std::filesystem;

ApplicationInstanceLock::ApplicationInstanceLock(ApplicationInstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ApplicationInstanceLock& ApplicationInstanceLock::operator=(ApplicationInstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ApplicationInstanceLock::~ApplicationInstanceLock() {
    if (fd_ >= 0) ::close(fd_); // closing the last descriptor drops the flock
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

std::optional<ApplicationInstanceLock> ApplicationInstanceLock::tryAcquire() {
    auto folder = runtimeDirectory();
    if (!folder) return std::nullopt;
    return tryAcquire(*folder);
}

std::optional<ApplicationInstanceLock> ApplicationInstanceLock::tryAcquire(const fs::path& runtimeFolder) {
    const fs::path folder = runtimeFolder / "velmora";
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const fs::path file = folder / "instance.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return ApplicationInstanceLock(fd);
}

} // namespace velmora
