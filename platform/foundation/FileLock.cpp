#include "platform/foundation/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform::foundation {

namespace {

int openRetrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Non-blocking: a FIFO put under the name opens at once instead of waiting
// for a writer, and is then refused as no regular file.
int openItem(const std::filesystem::path& path, LockTarget target) {
    constexpr int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    switch (target) {
    case LockTarget::folder:
        return openRetrying(path, O_RDONLY | O_DIRECTORY | common);
    case LockTarget::file:
    case LockTarget::existingFile: {
        const int create = target == LockTarget::file ? O_CREAT : 0;
        const int fd = openRetrying(path, O_RDWR | create | common, 0600);
        if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
        return openRetrying(path, O_RDONLY | common);
    }
    }
    errno = EINVAL;
    return -1;
}

} // namespace

FileLockAttempt FileLock::tryTake(const std::filesystem::path& path, LockTarget target) {
    FileLockAttempt attempt;
    const int fd = openItem(path, target);
    if (fd < 0) {
        attempt.error = errno;
        return attempt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        attempt.error = errno;
        ::close(fd);
        return attempt;
    }
    if (target != LockTarget::folder && !S_ISREG(status.st_mode)) {
        attempt.error = EINVAL;
        ::close(fd);
        return attempt;
    }
    attempt.opened = true;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        attempt.error = errno;
        ::close(fd);
        return attempt;
    }
    attempt.lock = FileLock(fd);
    return attempt;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() noexcept {
    if (fd_ < 0) return;
    // Unlocked first: a child forked meanwhile shares the descriptor and
    // would otherwise keep the lock for as long as it lives.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace platform::foundation
