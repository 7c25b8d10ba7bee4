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
    case LockTarget::ownFile:
        return openRetrying(path, O_RDWR | O_CREAT | common, 0600);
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

// Whether the opened item is a file of the user's own and nothing else: one
// that others may open (a lock is taken through a read-only descriptor too)
// or that has a second name (a hard link) is another user's way in.
bool isOwnFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0 &&
           status.st_nlink == 1;
}

// Takes away what stands under `path` in place of the user's own file.
bool removeItem(const std::filesystem::path& path) {
    return ::unlink(path.c_str()) == 0 || (errno == EISDIR && ::rmdir(path.c_str()) == 0) || errno == ENOENT;
}

} // namespace

FileLockAttempt FileLock::tryTake(const std::filesystem::path& path, LockTarget target) {
    FileLockAttempt attempt;
    int fd = openItem(path, target);
    struct stat status {};
    if (target == LockTarget::ownFile && (fd < 0 || ::fstat(fd, &status) != 0 || !isOwnFile(status))) {
        // Not the user's own file (one that cannot even be opened is not
        // either): made anew, the only way to be sure of it.
        if (fd >= 0) ::close(fd);
        if (!removeItem(path)) {
            attempt.error = errno;
            return attempt;
        }
        fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    }
    if (fd < 0) {
        attempt.error = errno;
        return attempt;
    }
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
